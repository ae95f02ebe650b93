#include "support/normal_mode_files.h"

#include "support/mysql_fixture.h"

namespace {

std::string yamlDatabase(const char* key, const DatabaseConfig& db) {
  return std::string("  ") + key + ":\n    host: " + db.Host + "\n    port: " + std::to_string(db.Port) +
         "\n    username: " + db.Username + "\n    password: \"" + db.Password + "\"\n    database: " + db.Database + "\n";
}

}  // namespace

std::string SandboxDeploymentYaml(const std::string& backofficeURL) {
  const DatabaseConfig member = SandboxMemberDatabase();
  return "member_database:\n  host: " + member.Host + "\n  port: " + std::to_string(member.Port) +
         "\n  username: " + member.Username + "\n  password: \"" + member.Password + "\"\n  database: " +
         member.Database + "\nbackend_base_url: " + backofficeURL +
         "\nbilling_default_password: abcd\nconfig_passphrase: \"test-passphrase-0123456789-abcdefghi\"\n";
}

std::string NormalModeConfig(const DatabaseConfig& billing, const std::string& backofficeURL, const std::string& store,
                             const std::string& password, int port) {
  return "setup_completed: true\ndatabase:\n" + yamlDatabase("external", billing) + "backend:\n  base_url: " +
         backofficeURL + "\n  auth:\n    username: " + store + "\n    password: " + password + "\nstore_id: " + store +
         "\nserver:\n  port: " + std::to_string(port) + "\n";
}
