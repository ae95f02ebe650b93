#pragma once
// The setup API behind the first-run page: status, the two connection tests and the save that
// brings the system into service without a restart.

#include <functional>
#include <memory>

#include "common/error.h"
#include "common/logger.h"
#include "common/route_table.h"
#include "config/config.h"
#include "config/deployment.h"

namespace tidewell {

// Setup posts carry a small JSON object; 64 KiB is far more than any real one.
inline constexpr RoutePolicy kSetupPostPolicy{.max_body_bytes = 64 * 1024, .post_only = true, .json_only = true};

// What the setup API needs from the process.
struct SetupContext {
  std::shared_ptr<Logger> logger;
  DeploymentSettings deployment;
  std::function<ConfigSnapshot()> read_config;
  // Whether an application object is in service.
  std::function<bool()> app_ready;
  // After the record is saved: publishes it and brings the application into service. Its
  // error is the failure to start the services.
  std::function<Result<>(std::shared_ptr<Config>)> on_saved;
  // Where the configuration file goes (its plain name; the encrypted one adds ".enc").
  std::string config_path;
};

struct SetupRoutes {
  RouteHandler page;           // the setup page, served at "/" while setup is due
  RouteHandler status;         // "/api/setup/status", and "/api/status" while setup is due
  RouteHandler test_external;  // "/api/setup/test-external"
  RouteHandler test_backend;   // "/api/setup/test-backend"
  RouteHandler save;           // "/api/setup/save"
};
SetupRoutes MakeSetupRoutes(SetupContext context);

// Connects once to a billing database (blank fields take their defaults) and checks it answers.
Result<> PingDatabase(DatabaseConfig db, const DeploymentSettings& deployment);

// The setup page with the deployment's values filled in.
std::string RenderSetupPage(const DeploymentSettings& deployment);

}  // namespace tidewell
