#include "shell/app_context.h"

#include "common/file_io.h"
#include "config/backoffice_address.h"
#include "config/config_file.h"
#include "display/profile_store.h"
#include "shell/display_wiring.h"

namespace tidewell {

ConfigSnapshot AppContext::ReadConfig() {
  SharedLock lock(config_lock);
  return ConfigSnapshot{shared_config, needs_setup.load()};
}

void AppContext::PublishConfig(std::shared_ptr<Config> cfg, bool setup) {
  MutexLock lock(config_lock);
  shared_config = std::move(cfg);
  needs_setup.store(setup);
}

std::shared_ptr<WebApp> AppContext::CurrentApp() {
  SharedLock lock(app_lock);
  return shared_app;
}

Result<> LoadStartupConfig(AppContext& ctx) {
  ctx.deployment = TRY(LoadDeploymentFromDir(DirectoryOf(ConfigBasePath())));
  ConfigSnapshot loaded = TRY(LoadConfigFromExeDir(ctx.deployment));
  // The record is not published yet: the one change before it is, in place, is this one.
  if (auto replaced = KeepBackofficeAddressSafe(*loaded.config, ctx.deployment.backend_base_url))
    if (ctx.app_logger) ctx.app_logger->LogError(*replaced);
  ctx.PublishConfig(loaded.config, loaded.needs_setup);
  return {};
}

namespace {

// The profiles shown, kept beside the configuration for customers who come back. A store that
// cannot be had is no reason not to serve: the display goes without it, and the log says why.
std::shared_ptr<ProfileStore> OpenKeptProfiles(AppContext& ctx) {
  const std::string folder = DirectoryOf(ConfigBasePath());
  const ProfileKeepLimits limits{static_cast<size_t>(ctx.deployment.profile_keep_count),
                                 ctx.deployment.profile_keep_days};
  auto passphrase = InstallationPassphrase(folder);
  if (!passphrase) {
    if (ctx.app_logger) ctx.app_logger->LogError("本机保存的客户画像不可用:", passphrase.error());
    return nullptr;
  }
  auto store = ProfileStore::Open(folder + "/" + kKeptProfilesFolder, std::move(*passphrase), limits,
                                  std::make_shared<SystemClock>());
  if (!store) {
    if (ctx.app_logger) ctx.app_logger->LogError("本机保存的客户画像不可用:", store.error());
    return nullptr;
  }
  return std::shared_ptr<ProfileStore>(std::move(*store));
}

}  // namespace

Result<> InitWebApp(AppContext& ctx) {
  std::shared_ptr<Config> cfg = ctx.ReadConfig().config;
  if (!cfg) return std::unexpected(MakeError("配置未加载"));
  PoolLifetimes lifetimes;
  lifetimes.keepalive = std::chrono::seconds(ctx.deployment.connection_keepalive_s);
  lifetimes.max_idle = std::chrono::seconds(ctx.deployment.connection_max_idle_s);
  DisplaySources sources = TRY(BuildDisplaySources(*cfg, ctx.deployment, lifetimes, ctx.app_logger));
  sources.kept_profiles = OpenKeptProfiles(ctx);
  DisplayTiming timing;
  timing.watch_period = std::chrono::milliseconds(ctx.deployment.swipe_watch_period_ms);
  timing.probe_period = std::chrono::milliseconds(ctx.deployment.source_probe_period_ms);
  timing.retry_spacing = RetrySpacing{std::chrono::milliseconds(ctx.deployment.load_retry_first_ms),
                                      std::chrono::milliseconds(ctx.deployment.load_retry_max_ms)};
  auto app = std::make_shared<WebApp>(std::move(sources), cfg, ctx.app_logger, std::make_shared<SystemClock>(), timing);
  std::shared_ptr<WebApp> previous;
  {
    MutexLock lock(ctx.app_lock);
    previous = std::exchange(ctx.shared_app, std::move(app));
  }
  // Pages listening to the previous one come back to this one.
  if (previous) previous->Retire();
  return {};
}

void PeriodicThread::StartOnce(std::function<std::chrono::seconds()> period, std::function<void()> step) {
  MutexLock lock(lock_);
  if (stopping_ || thread_.joinable()) return;
  thread_ = std::thread([this, period = std::move(period), step = std::move(step)] {
    for (;;) {
      const std::chrono::seconds wait = period();
      {
        MutexLock waiting(lock_);
        if (wake_.WaitFor(lock_, wait, [this]() REQUIRES(lock_) { return stopping_; })) return;
      }
      step();
    }
  });
}

void PeriodicThread::Stop() {
  std::thread stopped;
  {
    MutexLock lock(lock_);
    stopping_ = true;
    stopped = std::move(thread_);
  }
  wake_.NotifyAll();
  if (stopped.joinable()) stopped.join();
}

// The background monitor: a debug line each period of the configuration in force. Card reads
// are found by the display's checks; the monitor holds no application object, so one that a
// setup save retires goes with its last request or stream.
void StartMonitoringOnce(AppContext& ctx) {
  ctx.monitor.StartOnce(
      [&ctx] {
        std::shared_ptr<Config> cfg = ctx.ReadConfig().config;
        return std::chrono::seconds(cfg && cfg->monitoring.check_interval >= 1 ? cfg->monitoring.check_interval
                                                                               : kDefaultCheckInterval);
      },
      [&ctx] { ctx.app_logger->Debug("后台监控检查..."); });
}

}  // namespace tidewell
