#include "shell/app_context.h"

#include <thread>

#include "common/file_io.h"
#include "shell/display_wiring.h"

ConfigSnapshot AppContext::ReadConfig() {
  std::shared_lock lock(configLock);
  return ConfigSnapshot{sharedConfig, needsSetup.load()};
}

void AppContext::PublishConfig(std::shared_ptr<Config> cfg, bool setup) {
  std::unique_lock lock(configLock);
  sharedConfig = std::move(cfg);
  needsSetup.store(setup);
}

std::shared_ptr<WebApp> AppContext::CurrentApp() {
  std::shared_lock lock(appLock);
  return sharedApp;
}

Result<> loadStartupConfig(AppContext& ctx) {
  ctx.deployment = TRY(LoadDeploymentFromDir(DirectoryOf(ConfigBasePath())));
  LoadedConfig loaded = TRY(LoadConfigFromExeDir(ctx.deployment));
  ctx.PublishConfig(loaded.config, loaded.needsSetup);
  return {};
}

Result<> initWebApp(AppContext& ctx) {
  std::shared_ptr<Config> cfg = ctx.ReadConfig().config;
  if (!cfg) return std::unexpected(makeError("配置未加载"));
  DisplaySources sources = TRY(BuildDisplaySources(*cfg, ctx.appLogger));
  auto app = std::make_shared<WebApp>(std::move(sources), cfg, ctx.appLogger);
  std::unique_lock lock(ctx.appLock);
  ctx.sharedApp = std::move(app);
  return {};
}

void startMonitoringOnce(AppContext& ctx) {
  std::call_once(ctx.monitorOnce, [&ctx] {
    std::thread([&ctx] {
      if (std::shared_ptr<WebApp> app = ctx.CurrentApp()) app->startMonitoring();
    }).detach();
  });
}
