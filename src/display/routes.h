#pragma once
// The gate in front of the display routes and the root route.

#include "common/route_table.h"
#include "display/web_app.h"

using WebAppHandler = void (WebApp::*)(const httplib::Request&, httplib::Response&);

// 403 while the first-run setup is due, 503 while no WebApp is published, else the handler on
// the current WebApp (appLock is released before the handler runs).
RouteHandler withWebApp(WebAppHandler handler);

// "/": 404 for any other path, the setup page while setup is due, else the display page.
RouteHandler rootHandler(RouteHandler setupPage);

// "/api/status": the setup status while setup is due, else the gated status.
RouteHandler statusHandler(RouteHandler setupStatus);

// Puts the display routes on the table; the setup handlers come from the setup API.
struct SetupRoutes {
  RouteHandler page, status, testExternal, testBackend, save;
};
void RegisterAllRoutes(RouteTable& table, const SetupRoutes& setup);
