#include "config/config.h"

#include <fmt/format.h>

#include "common/file_io.h"
#include "config/deployment.h"
#include "config/local_ip.h"

std::string DatabaseConfig::GetDSN() {
  if (Port <= 0) Port = 3306;
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=True&loc=Local&timeout=5s",
                     Username, Password, Host, Port, Database);
}

std::string Config::GetServerPort() const {
  return std::to_string(Server.Port > 0 ? Server.Port : DefaultServerPort);
}

DatabaseConfig DefaultExternalDatabase(const DeploymentSettings& deployment) {
  return DatabaseConfig{"", DefaultBillingPort, DefaultBillingUser, deployment.billingDefaultPassword,
                        DefaultBillingDatabase};
}

Config DefaultConfig(const DeploymentSettings& deployment) {
  Config c;
  c.SetupCompleted = false;
  c.Database.External = DefaultExternalDatabase(deployment);
  c.Database.Our = deployment.memberDatabaseSettings;
  c.Backend.BaseURL = deployment.backendBaseURL;
  c.Server.Port = DefaultServerPort;
  c.Monitoring.CheckInterval = DefaultCheckInterval;
  c.Monitoring.AutoRefresh = true;
  c.UI.WindowWidth = 400;
  c.UI.WindowHeight = 0;
  c.UI.Theme = "light";
  return c;
}

void ApplyExternalDefaults(DatabaseConfig* db, const DeploymentSettings& deployment) {
  if (db == nullptr) return;
  const DatabaseConfig d = DefaultExternalDatabase(deployment);
  if (db->Port <= 0) db->Port = d.Port;
  if (TrimSpace(db->Username).empty()) db->Username = d.Username;
  if (db->Password.empty()) db->Password = d.Password;
  if (TrimSpace(db->Database).empty()) db->Database = d.Database;
  if (TrimSpace(db->Host).empty()) db->Host = GetLocalIPv4();
}

void ApplyBuiltinOurDatabase(Config& cfg, const DeploymentSettings& deployment) {
  cfg.Database.Our = deployment.memberDatabaseSettings;
}

bool IsConfigReady(const Config* cfg) {
  if (cfg == nullptr) return false;
  if (cfg->SetupCompleted) return true;
  return !TrimSpace(cfg->Database.External.Host).empty() && !TrimSpace(cfg->StoreID).empty() &&
         !TrimSpace(cfg->Backend.Auth.Username).empty();
}

std::string ConfigBasePath() {
  auto exe = ExecutablePath();
  if (!exe) return "config.yaml";
  return DirectoryOf(*exe) + "/config.yaml";
}

Result<LoadedConfig> LoadConfigFromExeDir(const DeploymentSettings& deployment) {
  auto loaded = LoadConfig(ConfigBasePath(), deployment);
  if (loaded) return LoadedConfig{*loaded, !IsConfigReady(loaded->get())};
  if (IsNotExist(loaded.error()))
    return LoadedConfig{std::make_shared<Config>(DefaultConfig(deployment)), true};
  return std::unexpected(loaded.error());
}
