#pragma once
// The display routes and the gate in front of them: where a request becomes a call on the
// application object, and its outcome an answer.

#include <functional>
#include <memory>

#include "common/route_table.h"
#include "display/web_app.h"

namespace tidewell {

// What the display routes need from the process: whether the first-run setup is still due
// (the flag alone, read without a lock) and the application object in force, if any.
struct AppAccess {
  std::function<bool()> setup_due;
  std::function<std::shared_ptr<WebApp>()> current_app;
};

// The handlers, each on the application object the gate found.
void HandleIndex(WebApp& app, const RouteRequest& req, RouteAnswer& res);
void HandleStatus(WebApp& app, const RouteRequest& req, RouteAnswer& res);
void HandleCheck(WebApp& app, const RouteRequest& req, RouteAnswer& res);
// "/api/check-now": the staff's check by hand; answers as "/api/check" does.
void HandleCheckNow(WebApp& app, const RouteRequest& req, RouteAnswer& res);
// "/api/health": the sources that fail and what the shown profile is, for the page's words.
void HandleHealth(WebApp& app, const RouteRequest& req, RouteAnswer& res);
void HandleProfile(WebApp& app, const RouteRequest& req, RouteAnswer& res);
void HandleSwitchUser(WebApp& app, const RouteRequest& req, RouteAnswer& res);
// "/api/events": server-sent events, one per change of the display, for as long as the page
// listens; 503 when kMaxEventStreams pages listen already.
void HandleEvents(WebApp& app, const RouteRequest& req, RouteAnswer& res);
// "/api/queue": the waiting card holders as last read, without asking the billing database.
void HandleQueue(WebApp& app, const RouteRequest& req, RouteAnswer& res);
using WebAppHandler = void (*)(WebApp&, const RouteRequest&, RouteAnswer&);

// 403 while the first-run setup is due, 503 while no WebApp is published, else the handler on
// the current WebApp (the reference is taken before the handler runs).
RouteHandler WithWebApp(WebAppHandler handler, AppAccess access);

struct DisplayRoutes {
  RouteHandler index;          // the display page, gated
  RouteHandler status;         // "/api/status", gated
  RouteHandler check;          // "/api/check"
  RouteHandler check_now;      // "/api/check-now"
  RouteHandler health;         // "/api/health"
  RouteHandler profile;        // "/api/profile"
  RouteHandler switch_user;    // "/api/switch-user"
  RouteHandler events;         // "/api/events"
  RouteHandler chart_library;  // "/assets/chart.min.js", served in every mode
  RouteHandler queue;          // "/api/queue"
};
DisplayRoutes MakeDisplayRoutes(const AppAccess& access);

}  // namespace tidewell
