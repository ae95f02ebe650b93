#pragma once
// The configuration record, its defaults and the small operations on it.

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text.h"

struct DeploymentSettings;

struct DatabaseConfig {
  std::string Host;
  int64_t Port = 0;
  std::string Username;
  std::string Password;  // stored as typed, never trimmed
  std::string Database;

  // The MySQL data-source name. A port of 0 or less becomes 3306 in this record.
  std::string GetDSN();

  bool operator==(const DatabaseConfig&) const = default;
};

struct Config {
  struct DatabaseGroup {
    DatabaseConfig External;  // the billing database
    DatabaseConfig Our;       // the member database, always the deployment's settings
    bool operator==(const DatabaseGroup&) const = default;
  };
  struct AuthGroup {
    std::string Username;
    std::string Password;
    bool operator==(const AuthGroup&) const = default;
  };
  struct BackendGroup {
    std::string BaseURL;
    AuthGroup Auth;
    bool operator==(const BackendGroup&) const = default;
  };
  struct ServerGroup {
    int64_t Port = 0;
    bool operator==(const ServerGroup&) const = default;
  };
  struct MonitoringGroup {
    int64_t CheckInterval = 0;  // seconds
    bool AutoRefresh = false;
    bool operator==(const MonitoringGroup&) const = default;
  };
  struct UIGroup {
    int64_t WindowWidth = 0;
    int64_t WindowHeight = 0;
    std::string Theme;
    bool operator==(const UIGroup&) const = default;
  };

  bool SetupCompleted = false;
  DatabaseGroup Database;
  BackendGroup Backend;
  std::string StoreID;
  ServerGroup Server;
  MonitoringGroup Monitoring;
  UIGroup UI;

  // The local HTTP port in decimal, "8080" when not set.
  std::string GetServerPort() const;

  bool operator==(const Config&) const = default;
};

inline constexpr int64_t DefaultServerPort = 8080;
inline constexpr int64_t DefaultCheckInterval = 3;
inline constexpr int64_t DefaultBillingPort = 4236;
inline constexpr const char* DefaultBillingUser = "root";
inline constexpr const char* DefaultBillingDatabase = "nbplace2_enc";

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
  bool needsSetup = true;
};

struct LoadedConfig {
  std::shared_ptr<Config> config;
  bool needsSetup = true;
};
// The startup load: a missing file gives the defaults in setup mode.
Result<LoadedConfig> LoadConfigFromExeDir(const DeploymentSettings& deployment);

// Applies the save-time fallbacks to cfg and writes it encrypted to path + ".enc", then
// removes the plain file at path.
// Saves of one path must not overlap; the caller serialises them.
Result<> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment);
std::string EncryptedConfigPath(const std::string& path);
