#pragma once
// The process-wide state, owned by main and lent to each subsystem as what it needs: the
// logger, the deployment settings, the configuration in force with its setup flag, the
// application object, the background monitor and the route table.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/error.h"
#include "common/logger.h"
#include "common/mutex.h"
#include "common/route_table.h"
#include "config/config.h"
#include "config/deployment.h"
#include "display/web_app.h"

namespace tidewell {

// A thread that runs a step after each period until it is stopped: started at most once, woken
// at once by the stop, joined by Stop and on destruction.
class PeriodicThread {
 public:
  PeriodicThread() = default;
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;
  ~PeriodicThread() { Stop(); }

  // Waits `period()` and runs `step`, over and over; a later call, or one after Stop, does
  // nothing.
  void StartOnce(std::function<std::chrono::seconds()> period, std::function<void()> step) EXCLUDES(lock_);
  void Stop() EXCLUDES(lock_);

 private:
  Mutex lock_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_ GUARDED_BY(lock_);
};

struct AppContext {
  AppContext() = default;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // Stops and joins the monitor before what it reads goes.
  ~AppContext() { monitor.Stop(); }

  // Both written once at startup, before any other thread exists.
  std::shared_ptr<Logger> app_logger;
  DeploymentSettings deployment = BuiltinDeployment();

  // shared_config and needs_setup are written together under config_lock held exclusively;
  // readers copy the reference under the shared lock and then use the record freely, since a
  // published Config is replaced, never changed. The route gates read the flag alone.
  SharedMutex config_lock;
  std::shared_ptr<Config> shared_config GUARDED_BY(config_lock);
  std::atomic<bool> needs_setup{true};

  SharedMutex app_lock;
  std::shared_ptr<WebApp> shared_app GUARDED_BY(app_lock);
  PeriodicThread monitor;

  RouteTable routes;

  ConfigSnapshot ReadConfig() EXCLUDES(config_lock);
  void PublishConfig(std::shared_ptr<Config> cfg, bool setup) EXCLUDES(config_lock);
  std::shared_ptr<WebApp> CurrentApp() EXCLUDES(app_lock);
};

// Reads the deployment settings and the configuration beside the executable and publishes the
// configuration.
Result<> LoadStartupConfig(AppContext& ctx);

// Builds the WebApp on the configuration in force and publishes it. A database that does not
// answer yet is not a failure: the WebApp shows it and connects once it answers.
Result<> InitWebApp(AppContext& ctx);

// Starts the background monitor, at most once per context, and returns at once.
void StartMonitoringOnce(AppContext& ctx);

}  // namespace tidewell
