/*
 * Builds the YAML text of two configuration files by plain concatenation, taking the member
 * database's settings from the sandbox and the billing database's from the caller. Values go in
 * unescaped, so each must be valid YAML where it lands.
 */
#include "support/normal_mode_files.h"

#include "support/mysql_fixture.h"

namespace tidewell {

namespace {

// The key is indented by two blanks and its fields by four, so the block fits directly under a
// top-level key such as "database:".
std::string YamlDatabase(const char* key, const DatabaseConfig& db) {
  return std::string("  ") + key + ":\n    host: " + db.host + "\n    port: " + std::to_string(db.port) +
         "\n    username: " + db.username + "\n    password: \"" + db.password + "\"\n    database: " + db.database +
         "\n";
}

}  // namespace

// A non-empty `extra_yaml` must end with a line break, or backend_base_url would run on into its
// last line.
std::string SandboxDeploymentYaml(const std::string& backoffice_url, int64_t member_port,
                                  const std::string& extra_yaml) {
  const DatabaseConfig member = SandboxMemberDatabase();
  return "member_database:\n  host: " + member.host +
         "\n  port: " + std::to_string(member_port > 0 ? member_port : member.port) +
         "\n  username: " + member.username + "\n  password: \"" + member.password +
         "\"\n  database: " + member.database + "\n" + extra_yaml + "backend_base_url: " + backoffice_url +
         "\nbilling_default_password: abcd\nconfig_passphrase: \"test-passphrase-0123456789-abcdefghi\"\n";
}

std::string NormalModeConfig(const DatabaseConfig& billing, const std::string& backoffice_url, const std::string& store,
                             const std::string& password, int port) {
  return "setup_completed: true\ndatabase:\n" + YamlDatabase("external", billing) +
         "backend:\n  base_url: " + backoffice_url + "\n  auth:\n    username: " + store +
         "\n    password: " + password + "\nstore_id: " + store + "\nserver:\n  port: " + std::to_string(port) + "\n";
}

}  // namespace tidewell
