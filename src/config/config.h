#pragma once
// The configuration record, its defaults and the small operations on it. Its YAML form is in
// config_yaml.h, the file that holds it in config_file.h.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text.h"

namespace tidewell {

struct DeploymentSettings;

// The port a database connection takes when its record names none (0 or less).
inline constexpr int64_t kDefaultDatabasePort = 3306;

struct DatabaseConfig {
  std::string host;
  int64_t port = 0;
  std::string username;
  std::string password;  // stored as typed, never trimmed
  std::string database;

  bool operator==(const DatabaseConfig&) const = default;
};

struct Config {
  struct DatabaseGroup {
    DatabaseConfig external;  // the billing database
    DatabaseConfig members;   // the member database, always the deployment's settings
    bool operator==(const DatabaseGroup&) const = default;
  };
  struct AuthGroup {
    std::string username;
    std::string password;
    bool operator==(const AuthGroup&) const = default;
  };
  struct BackendGroup {
    std::string base_url;
    AuthGroup auth;
    bool operator==(const BackendGroup&) const = default;
  };
  struct ServerGroup {
    int64_t port = 0;
    bool operator==(const ServerGroup&) const = default;
  };
  struct MonitoringGroup {
    int64_t check_interval = 0;  // seconds
    bool auto_refresh = false;
    bool operator==(const MonitoringGroup&) const = default;
  };
  struct UIGroup {
    int64_t window_width = 0;
    int64_t window_height = 0;
    std::string theme;
    bool operator==(const UIGroup&) const = default;
  };

  bool setup_completed = false;
  DatabaseGroup database;
  BackendGroup backend;
  std::string store_id;
  ServerGroup server;
  MonitoringGroup monitoring;
  UIGroup ui;

  // The local HTTP port in decimal, "8080" when not set.
  std::string GetServerPort() const;

  bool operator==(const Config&) const = default;
};

inline constexpr int64_t kDefaultServerPort = 8080;
inline constexpr int64_t kDefaultCheckInterval = 3;
inline constexpr int64_t kDefaultBillingPort = 4236;
inline constexpr const char* kDefaultBillingUser = "root";
inline constexpr const char* kDefaultBillingDatabase = "nbplace2_enc";

// The defaults take the deployment's factory password, back-office address and member
// database.
Config DefaultConfig(const DeploymentSettings& deployment);
DatabaseConfig DefaultExternalDatabase(const DeploymentSettings& deployment);
// Fills the blank fields of a billing-database connection; the host becomes this machine's
// IPv4 address.
void ApplyExternalDefaults(DatabaseConfig* db, const DeploymentSettings& deployment);
// The member database always comes from the deployment, whatever a file says.
void ApplyBuiltinMemberDatabase(Config& cfg, const DeploymentSettings& deployment);
bool IsConfigReady(const Config* cfg);

// The configuration in force as one reader saw it, or as the startup load found it: the
// record (never changed once published) and whether the first-run setup is due.
struct ConfigSnapshot {
  std::shared_ptr<Config> config;
  bool needs_setup = true;
};

}  // namespace tidewell
