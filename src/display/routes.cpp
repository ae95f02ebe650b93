#include "display/routes.h"

#include "assets/assets.h"
#include "common/http_answers.h"
#include "config/shared_config.h"
#include "display/app_state.h"

namespace {

std::shared_ptr<WebApp> currentApp() {
  std::shared_lock lock(appLock);
  return sharedApp;
}

// The display page's chart library, served locally so the panel draws without internet.
void handleChartLibrary(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_content(std::string(ChartJs()), "text/javascript; charset=utf-8");
}

}  // namespace

RouteHandler withWebApp(WebAppHandler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    if (needsSetup.load()) return WritePlainError(res, 403, "请先完成首次配置");
    std::shared_ptr<WebApp> app = currentApp();
    if (!app) return WritePlainError(res, 503, "服务未就绪");
    ((*app).*handler)(req, res);
  };
}

RouteHandler rootHandler(RouteHandler setupPage) {
  RouteHandler index = withWebApp(&WebApp::handleIndex);
  return [setupPage, index](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/") return WritePlainError(res, 404, "404 page not found");
    if (needsSetup.load()) return setupPage(req, res);
    index(req, res);
  };
}

RouteHandler statusHandler(RouteHandler setupStatus) {
  RouteHandler status = withWebApp(&WebApp::handleStatus);
  return [setupStatus, status](const httplib::Request& req, httplib::Response& res) {
    if (needsSetup.load()) return setupStatus(req, res);
    status(req, res);
  };
}

void RegisterAllRoutes(RouteTable& table, const SetupRoutes& setup) {
  table.Handle("/", rootHandler(setup.page));
  table.Handle("/api/setup/status", setup.status);
  table.Handle("/api/setup/test-external", setup.testExternal, SetupPostPolicy);
  table.Handle("/api/setup/test-backend", setup.testBackend, SetupPostPolicy);
  table.Handle("/api/setup/save", setup.save, SetupPostPolicy);
  table.Handle("/api/status", statusHandler(setup.status));
  table.Handle("/api/check", withWebApp(&WebApp::handleCheck));
  table.Handle("/api/profile", withWebApp(&WebApp::handleProfile));
  table.Handle("/api/switch-user", withWebApp(&WebApp::handleSwitchUser));
  table.Handle("/assets/chart.min.js", handleChartLibrary);
}
