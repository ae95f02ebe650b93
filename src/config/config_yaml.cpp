// The YAML form of Config. yaml-cpp reads with YAML 1.1 rules; its emitter only quotes what
// would break the syntax, so text that would read back as a number, boolean, null or date is
// double-quoted here.

#include <regex>

#include <yaml-cpp/yaml.h>

#include "config/config.h"
#include "config/yaml_fields.h"

namespace {

bool readsAsOtherType(const std::string& s) {
  static const std::regex other(
      // null and YAML 1.1 booleans
      "~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|"
      "on|On|ON|off|Off|OFF|=|<<|"
      // integers in every base, sexagesimal forms, floats, infinities and NaN
      "[-+]?0b[01_]+|[-+]?0x[0-9a-fA-F_]+|[-+]?0o?[0-7_]+|"
      "[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?|"
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|"
      "[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|"
      // timestamps
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?");
  return std::regex_match(s, other);
}

// Control characters (a carriage return, say) would go out raw in a plain scalar and be
// folded away when read back; in double quotes they are escaped.
bool hasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void emitText(YAML::Emitter& out, const char* key, const std::string& value) {
  out << YAML::Key << key << YAML::Value;
  if (value.empty() || readsAsOtherType(value) || hasControlCharacter(value))
    out << YAML::DoubleQuoted << value;
  else
    out << value;
}

void emitInt(YAML::Emitter& out, const char* key, int64_t value) {
  out << YAML::Key << key << YAML::Value << value;
}

void emitBool(YAML::Emitter& out, const char* key, bool value) {
  out << YAML::Key << key << YAML::Value << value;
}

void emitDatabase(YAML::Emitter& out, const char* key, const DatabaseConfig& db) {
  out << YAML::Key << key << YAML::Value << YAML::BeginMap;
  emitText(out, "host", db.Host);
  emitInt(out, "port", db.Port);
  emitText(out, "username", db.Username);
  emitText(out, "password", db.Password);
  emitText(out, "database", db.Database);
  out << YAML::EndMap;
}

void requireMap(const YAML::Node& n, const char* what) {
  if (!n.IsMap()) throw YAML::TypedBadConversion<std::map<std::string, std::string>>(n.Mark());
  (void)what;
}


void readDatabase(const YAML::Node& map, const char* key, DatabaseConfig& db) {
  if (YAML::Node n = YamlChild(map, key)) {
    requireMap(n, key);
    ReadYamlText(n, "host", db.Host);
    ReadYamlInt(n, "port", db.Port);
    ReadYamlText(n, "username", db.Username);
    ReadYamlText(n, "password", db.Password);
    ReadYamlText(n, "database", db.Database);
  }
}

}  // namespace

Result<std::string> EncodeConfigYaml(const Config& c) {
  try {
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetBoolFormat(YAML::TrueFalseBool);
    out << YAML::BeginMap;
    emitBool(out, "setup_completed", c.SetupCompleted);
    out << YAML::Key << "database" << YAML::Value << YAML::BeginMap;
    emitDatabase(out, "external", c.Database.External);
    emitDatabase(out, "our", c.Database.Our);
    out << YAML::EndMap;
    out << YAML::Key << "backend" << YAML::Value << YAML::BeginMap;
    emitText(out, "base_url", c.Backend.BaseURL);
    out << YAML::Key << "auth" << YAML::Value << YAML::BeginMap;
    emitText(out, "username", c.Backend.Auth.Username);
    emitText(out, "password", c.Backend.Auth.Password);
    out << YAML::EndMap << YAML::EndMap;
    emitText(out, "store_id", c.StoreID);
    out << YAML::Key << "server" << YAML::Value << YAML::BeginMap;
    emitInt(out, "port", c.Server.Port);
    out << YAML::EndMap;
    out << YAML::Key << "monitoring" << YAML::Value << YAML::BeginMap;
    emitInt(out, "check_interval", c.Monitoring.CheckInterval);
    emitBool(out, "auto_refresh", c.Monitoring.AutoRefresh);
    out << YAML::EndMap;
    out << YAML::Key << "ui" << YAML::Value << YAML::BeginMap;
    emitInt(out, "window_width", c.UI.WindowWidth);
    emitInt(out, "window_height", c.UI.WindowHeight);
    emitText(out, "theme", c.UI.Theme);
    out << YAML::EndMap;
    out << YAML::EndMap;
    if (!out.good()) return std::unexpected(makeError(out.GetLastError()));
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(makeError(e.what()));
  }
}

Result<Config> DecodeConfigYaml(const std::string& text) {
  Config c;
  try {
    YAML::Node root = YAML::Load(text);
    if (root.IsNull()) return c;
    requireMap(root, "config");
    ReadYamlBool(root, "setup_completed", c.SetupCompleted);
    if (YAML::Node db = YamlChild(root, "database")) {
      requireMap(db, "database");
      readDatabase(db, "external", c.Database.External);
      readDatabase(db, "our", c.Database.Our);
    }
    if (YAML::Node b = YamlChild(root, "backend")) {
      requireMap(b, "backend");
      ReadYamlText(b, "base_url", c.Backend.BaseURL);
      if (YAML::Node a = YamlChild(b, "auth")) {
        requireMap(a, "auth");
        ReadYamlText(a, "username", c.Backend.Auth.Username);
        ReadYamlText(a, "password", c.Backend.Auth.Password);
      }
    }
    ReadYamlText(root, "store_id", c.StoreID);
    if (YAML::Node s = YamlChild(root, "server")) {
      requireMap(s, "server");
      ReadYamlInt(s, "port", c.Server.Port);
    }
    if (YAML::Node m = YamlChild(root, "monitoring")) {
      requireMap(m, "monitoring");
      ReadYamlInt(m, "check_interval", c.Monitoring.CheckInterval);
      ReadYamlBool(m, "auto_refresh", c.Monitoring.AutoRefresh);
    }
    if (YAML::Node u = YamlChild(root, "ui")) {
      requireMap(u, "ui");
      ReadYamlInt(u, "window_width", c.UI.WindowWidth);
      ReadYamlInt(u, "window_height", c.UI.WindowHeight);
      ReadYamlText(u, "theme", c.UI.Theme);
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(makeError(e.what()));
  }
  return c;
}
