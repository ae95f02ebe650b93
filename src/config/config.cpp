#include "config/config.h"

#include <fmt/format.h>

#include "config/deployment.h"
#include "config/local_ip.h"

namespace tidewell {

std::string Config::GetServerPort() const { return std::to_string(server.port > 0 ? server.port : kDefaultServerPort); }

DatabaseConfig DefaultExternalDatabase(const DeploymentSettings& deployment) {
  // The host stays blank here, so a fresh default record does not pass IsConfigReady;
  // ApplyExternalDefaults looks the address up when it is needed.
  return DatabaseConfig{"", kDefaultBillingPort, kDefaultBillingUser, deployment.billing_default_password,
                        kDefaultBillingDatabase};
}

Config DefaultConfig(const DeploymentSettings& deployment) {
  Config c;
  c.setup_completed = false;
  c.database.external = DefaultExternalDatabase(deployment);
  c.database.members = deployment.member_database_settings;
  c.backend.base_url = deployment.backend_base_url;
  c.server.port = kDefaultServerPort;
  c.monitoring.check_interval = kDefaultCheckInterval;
  c.monitoring.auto_refresh = true;
  c.ui.window_width = 400;
  c.ui.window_height = 0;
  c.ui.theme = "light";
  return c;
}

void ApplyExternalDefaults(DatabaseConfig* db, const DeploymentSettings& deployment) {
  if (db == nullptr) return;
  const DatabaseConfig d = DefaultExternalDatabase(deployment);
  if (db->port <= 0) db->port = d.port;
  if (TrimSpace(db->username).empty()) db->username = d.username;
  // Tested without trimming, unlike its neighbours: a password made of spaces counts as typed and
  // is kept.
  if (db->password.empty()) db->password = d.password;
  if (TrimSpace(db->database).empty()) db->database = d.database;
  if (TrimSpace(db->host).empty()) db->host = GetLocalIPv4();
}

void ApplyBuiltinMemberDatabase(Config& cfg, const DeploymentSettings& deployment) {
  cfg.database.members = deployment.member_database_settings;
}

bool IsConfigReady(const Config* cfg) {
  if (cfg == nullptr) return false;
  // The flag alone is enough, even with blank fields. Without it, a record still counts as ready
  // once host, store and back-office user are filled in.
  if (cfg->setup_completed) return true;
  return !TrimSpace(cfg->database.external.host).empty() && !TrimSpace(cfg->store_id).empty() &&
         !TrimSpace(cfg->backend.auth.username).empty();
}

}  // namespace tidewell
