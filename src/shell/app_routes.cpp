#include "shell/app_routes.h"

#include "common/http_answers.h"
#include "config/config_file.h"
#include "display/routes.h"
#include "http/status_texts.h"
#include "setup/setup_api.h"

namespace tidewell {

namespace {

// A successful setup save: the new record goes into force and the application into service.
Result<> BringIntoService(AppContext& ctx, std::shared_ptr<Config> cfg) {
  // Published first because InitWebApp reads its configuration from ctx. If that then fails, the
  // new record stays in force with the setup flag cleared, and the monitor is not started.
  ctx.PublishConfig(std::move(cfg), false);
  TRY(InitWebApp(ctx));
  StartMonitoringOnce(ctx);
  return {};
}

// One path answered by the setup while it is due and by the display afterwards.
RouteHandler BySetupState(AppContext& ctx, RouteHandler while_setup_due, RouteHandler afterwards) {
  return [&ctx, while_setup_due, afterwards](const RouteRequest& req, RouteAnswer& res) {
    if (ctx.needs_setup.load()) return while_setup_due(req, res);
    afterwards(req, res);
  };
}

}  // namespace

void RegisterRoutes(AppContext& ctx) {
  const DisplayRoutes display = MakeDisplayRoutes(AppAccess{
      [&ctx] { return ctx.needs_setup.load(); },
      [&ctx] { return ctx.CurrentApp(); },
  });
  const SetupRoutes setup = MakeSetupRoutes(SetupContext{
      ctx.app_logger,
      ctx.deployment,
      [&ctx] { return ctx.ReadConfig(); },
      [&ctx] { return ctx.CurrentApp() != nullptr; },
      [&ctx](std::shared_ptr<Config> cfg) { return BringIntoService(ctx, std::move(cfg)); },
      ConfigBasePath(),
  });

  // "/" also answers every path nobody else claims: those get 404.
  RouteHandler root = BySetupState(ctx, setup.page, display.index);
  ctx.routes.Handle("/", [root](const RouteRequest& req, RouteAnswer& res) {
    if (req.path != "/") return WritePlainError(res, 404, RefusalText(404));
    root(req, res);
  });
  ctx.routes.Handle("/api/setup/status", setup.status);
  ctx.routes.Handle("/api/setup/test-external", setup.test_external, kSetupPostPolicy);
  ctx.routes.Handle("/api/setup/test-backend", setup.test_backend, kSetupPostPolicy);
  ctx.routes.Handle("/api/setup/save", setup.save, kSetupPostPolicy);
  ctx.routes.Handle("/api/status", BySetupState(ctx, setup.status, display.status));
  ctx.routes.Handle("/api/check", display.check);
  ctx.routes.Handle("/api/check-now", display.check_now);
  ctx.routes.Handle("/api/health", display.health);
  ctx.routes.Handle("/api/profile", display.profile);
  ctx.routes.Handle("/api/switch-user", display.switch_user);
  ctx.routes.Handle("/api/events", display.events);
  ctx.routes.Handle("/api/queue", display.queue);
  ctx.routes.Handle("/assets/chart.min.js", display.chart_library);
}

}  // namespace tidewell
