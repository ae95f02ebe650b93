#pragma once
// The configuration record, its defaults and the small operations on it.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text.h"

struct DeploymentSettings;

struct DatabaseConfig {
  std::string host;
  int64_t port = 0;
  std::string username;
  std::string password;  // stored as typed, never trimmed
  std::string database;

  // The MySQL data-source name. A port of 0 or less becomes 3306 in this record.
  std::string GetDSN();

  bool operator==(const DatabaseConfig&) const = default;
};

struct Config {
  struct DatabaseGroup {
    DatabaseConfig external;  // the billing database
    DatabaseConfig our;       // the member database, always the deployment's settings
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
void ApplyBuiltinOurDatabase(Config& cfg, const DeploymentSettings& deployment);
bool IsConfigReady(const Config* cfg);

// Path of the plain configuration file beside the executable.
std::string ConfigBasePath();


// YAML text of a record: every key in field order, two-space indentation.
Result<std::string> EncodeConfigYaml(const Config& cfg);
// Decodes YAML into an all-zero record; unknown keys are ignored, missing keys stay zero.
Result<Config> DecodeConfigYaml(const std::string& text);

// Loads the record from the encrypted file path + ".enc", else from the plain file at path.
Result<std::shared_ptr<Config>> LoadConfig(const std::string& path, const DeploymentSettings& deployment);

// The configuration in force as one reader saw it: the record (never changed once published)
// and whether the first-run setup is due.
struct ConfigSnapshot {
  std::shared_ptr<Config> config;
  bool needs_setup = true;
};

struct LoadedConfig {
  std::shared_ptr<Config> config;
  bool needs_setup = true;
};
// The startup load: a missing file gives the defaults in setup mode.
Result<LoadedConfig> LoadConfigFromExeDir(const DeploymentSettings& deployment);

// Applies the save-time fallbacks to cfg and writes it encrypted to path + ".enc", then
// removes the plain file at path.
// Saves of one path must not overlap; the caller serialises them.
Result<> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment);
std::string EncryptedConfigPath(const std::string& path);
