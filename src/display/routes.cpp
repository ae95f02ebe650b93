#include "display/routes.h"

#include "assets/assets.h"
#include "common/http_answers.h"

namespace {

// The display page's chart library, served locally so the panel draws without internet.
void HandleChartLibrary(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_content(std::string(ChartJs()), "text/javascript; charset=utf-8");
}

}  // namespace

RouteHandler WithWebApp(WebAppHandler handler, AppAccess access) {
  return [handler, access = std::move(access)](const httplib::Request& req, httplib::Response& res) {
    if (access.setup_due()) return WritePlainError(res, 403, "请先完成首次配置");
    std::shared_ptr<WebApp> app = access.current_app();
    if (!app) return WritePlainError(res, 503, "服务未就绪");
    ((*app).*handler)(req, res);
  };
}

DisplayRoutes MakeDisplayRoutes(const AppAccess& access) {
  return DisplayRoutes{
      WithWebApp(&WebApp::HandleIndex, access),   WithWebApp(&WebApp::HandleStatus, access),
      WithWebApp(&WebApp::HandleCheck, access),   WithWebApp(&WebApp::HandleProfile, access),
      WithWebApp(&WebApp::HandleSwitchUser, access), HandleChartLibrary,
  };
}
