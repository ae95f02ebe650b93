#include "shell/app_routes.h"

#include "common/http_answers.h"
#include "display/routes.h"
#include "setup/setup_api.h"

namespace {

// A successful setup save: the new record goes into force and the application into service.
Result<> bringIntoService(AppContext& ctx, std::shared_ptr<Config> cfg) {
  ctx.PublishConfig(std::move(cfg), false);
  TRY(initWebApp(ctx));
  startMonitoringOnce(ctx);
  return {};
}

// One path answered by the setup while it is due and by the display afterwards.
RouteHandler bySetupState(AppContext& ctx, RouteHandler whileSetupDue, RouteHandler afterwards) {
  return [&ctx, whileSetupDue, afterwards](const httplib::Request& req, httplib::Response& res) {
    if (ctx.needsSetup.load()) return whileSetupDue(req, res);
    afterwards(req, res);
  };
}

}  // namespace

void registerRoutes(AppContext& ctx) {
  const DisplayRoutes display = MakeDisplayRoutes(AppAccess{
      [&ctx] { return ctx.needsSetup.load(); },
      [&ctx] { return ctx.CurrentApp(); },
  });
  const SetupRoutes setup = MakeSetupRoutes(SetupContext{
      ctx.appLogger,
      ctx.deployment,
      [&ctx] { return ctx.ReadConfig(); },
      [&ctx] { return ctx.CurrentApp() != nullptr; },
      [&ctx](std::shared_ptr<Config> cfg) { return bringIntoService(ctx, std::move(cfg)); },
      ConfigBasePath(),
  });

  // "/" also answers every path nobody else claims: those get 404.
  RouteHandler root = bySetupState(ctx, setup.page, display.index);
  ctx.routes.Handle("/", [root](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/") return WritePlainError(res, 404, "404 page not found");
    root(req, res);
  });
  ctx.routes.Handle("/api/setup/status", setup.status);
  ctx.routes.Handle("/api/setup/test-external", setup.testExternal, SetupPostPolicy);
  ctx.routes.Handle("/api/setup/test-backend", setup.testBackend, SetupPostPolicy);
  ctx.routes.Handle("/api/setup/save", setup.save, SetupPostPolicy);
  ctx.routes.Handle("/api/status", bySetupState(ctx, setup.status, display.status));
  ctx.routes.Handle("/api/check", display.check);
  ctx.routes.Handle("/api/profile", display.profile);
  ctx.routes.Handle("/api/switch-user", display.switchUser);
  ctx.routes.Handle("/assets/chart.min.js", display.chartLibrary);
}
