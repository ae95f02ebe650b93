#pragma once
// The display routes and the gate in front of them.

#include <functional>
#include <memory>

#include "common/route_table.h"
#include "display/web_app.h"

// What the display routes need from the process: whether the first-run setup is still due
// (the flag alone, read without a lock) and the application object in force, if any.
struct AppAccess {
  std::function<bool()> setupDue;
  std::function<std::shared_ptr<WebApp>()> currentApp;
};

using WebAppHandler = void (WebApp::*)(const httplib::Request&, httplib::Response&);

// 403 while the first-run setup is due, 503 while no WebApp is published, else the handler on
// the current WebApp (the reference is taken before the handler runs).
RouteHandler withWebApp(WebAppHandler handler, AppAccess access);

struct DisplayRoutes {
  RouteHandler index;         // the display page, gated
  RouteHandler status;        // "/api/status", gated
  RouteHandler check;         // "/api/check"
  RouteHandler profile;       // "/api/profile"
  RouteHandler switchUser;    // "/api/switch-user"
  RouteHandler chartLibrary;  // "/assets/chart.min.js", served in every mode
};
DisplayRoutes MakeDisplayRoutes(const AppAccess& access);
