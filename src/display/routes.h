#pragma once
// The display routes and the gate in front of them.

#include <functional>
#include <memory>

#include "common/route_table.h"
#include "display/web_app.h"

// What the display routes need from the process: whether the first-run setup is still due
// (the flag alone, read without a lock) and the application object in force, if any.
struct AppAccess {
  std::function<bool()> setup_due;
  std::function<std::shared_ptr<WebApp>()> current_app;
};

using WebAppHandler = void (WebApp::*)(const httplib::Request&, httplib::Response&);

// 403 while the first-run setup is due, 503 while no WebApp is published, else the handler on
// the current WebApp (the reference is taken before the handler runs).
RouteHandler WithWebApp(WebAppHandler handler, AppAccess access);

struct DisplayRoutes {
  RouteHandler index;         // the display page, gated
  RouteHandler status;        // "/api/status", gated
  RouteHandler check;         // "/api/check"
  RouteHandler profile;       // "/api/profile"
  RouteHandler switch_user;    // "/api/switch-user"
  RouteHandler chart_library;  // "/assets/chart.min.js", served in every mode
};
DisplayRoutes MakeDisplayRoutes(const AppAccess& access);
