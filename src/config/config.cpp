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
  return Server.Port > 0 ? std::to_string(Server.Port) : "8080";
}

DatabaseConfig DefaultExternalDatabase() {
  return DatabaseConfig{"", DefaultBillingPort, DefaultBillingUser,
                        Deployment().billingDefaultPassword, DefaultBillingDatabase};
}

Config DefaultConfig() {
  Config c;
  c.SetupCompleted = false;
  c.Database.External = DefaultExternalDatabase();
  c.Database.Our = BuiltinOurDatabase();
  c.Backend.BaseURL = Deployment().backendBaseURL;
  c.Server.Port = 8080;
  c.Monitoring.CheckInterval = 3;
  c.Monitoring.AutoRefresh = true;
  c.UI.WindowWidth = 400;
  c.UI.WindowHeight = 0;
  c.UI.Theme = "light";
  return c;
}

void ApplyExternalDefaults(DatabaseConfig* db) {
  if (db == nullptr) return;
  const DatabaseConfig d = DefaultExternalDatabase();
  if (db->Port <= 0) db->Port = d.Port;
  if (TrimSpace(db->Username).empty()) db->Username = d.Username;
  if (db->Password.empty()) db->Password = d.Password;
  if (TrimSpace(db->Database).empty()) db->Database = d.Database;
  if (TrimSpace(db->Host).empty()) db->Host = GetLocalIPv4();
}

DatabaseConfig BuiltinOurDatabase() { return Deployment().memberDatabaseSettings; }

void ApplyBuiltinOurDatabase(Config& cfg) { cfg.Database.Our = BuiltinOurDatabase(); }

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

Result<LoadedConfig> LoadConfigFromExeDir() {
  auto loaded = LoadConfig(ConfigBasePath());
  if (loaded) return LoadedConfig{*loaded, !IsConfigReady(loaded->get())};
  if (IsNotExist(loaded.error()))
    return LoadedConfig{std::make_shared<Config>(DefaultConfig()), true};
  return std::unexpected(loaded.error());
}
