// The YAML form of Config. yaml-cpp reads with YAML 1.1 rules; its emitter only quotes what
// would break the syntax, so text that would read back as a number, boolean, null or date is
// double-quoted here.

#include <regex>

#include <yaml-cpp/yaml.h>

#include "config/config_yaml.h"
#include "config/yaml_fields.h"

namespace tidewell {

namespace {

bool ReadsAsOtherType(const std::string& s) {
  static const std::regex kOther(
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
  return std::regex_match(s, kOther);
}

// Control characters (a carriage return, say) would go out raw in a plain scalar and be
// folded away when read back; in double quotes they are escaped.
bool HasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void EmitText(YAML::Emitter& out, const char* key, const std::string& value) {
  out << YAML::Key << key << YAML::Value;
  if (value.empty() || ReadsAsOtherType(value) || HasControlCharacter(value)) out << YAML::DoubleQuoted << value;
  else out << value;
}

// An integer or a boolean under `key`; the emitter writes booleans as true and false.
template <class T>
void EmitValue(YAML::Emitter& out, const char* key, T value) {
  out << YAML::Key << key << YAML::Value << value;
}

// A nested map under `key`, its entries written by `entries`.
template <class F>
void EmitMap(YAML::Emitter& out, const char* key, F entries) {
  out << YAML::Key << key << YAML::Value << YAML::BeginMap;
  entries();
  out << YAML::EndMap;
}

void EmitDatabase(YAML::Emitter& out, const char* key, const DatabaseConfig& db) {
  EmitMap(out, key, [&] {
    EmitText(out, "host", db.host);
    EmitValue(out, "port", db.port);
    EmitText(out, "username", db.username);
    EmitText(out, "password", db.password);
    EmitText(out, "database", db.database);
  });
}

void RequireMap(const YAML::Node& n) {
  if (!n.IsMap()) throw YAML::TypedBadConversion<std::map<std::string, std::string>>(n.Mark());
}

// The map under `key`, or an undefined node when it is missing or null; any other value
// throws.
YAML::Node ChildMap(const YAML::Node& map, const char* key) {
  YAML::Node n = YamlChild(map, key);
  if (n) RequireMap(n);
  return n;
}

}  // namespace

Result<std::string> EncodeConfigYaml(const Config& c) {
  try {
    YAML::Emitter out;
    out.SetIndent(2);
    out.SetBoolFormat(YAML::TrueFalseBool);
    out << YAML::BeginMap;
    EmitValue(out, "setup_completed", c.setup_completed);
    EmitMap(out, "database", [&] {
      EmitDatabase(out, "external", c.database.external);
      EmitDatabase(out, "our", c.database.members);
    });
    EmitMap(out, "backend", [&] {
      EmitText(out, "base_url", c.backend.base_url);
      EmitMap(out, "auth", [&] {
        EmitText(out, "username", c.backend.auth.username);
        EmitText(out, "password", c.backend.auth.password);
      });
    });
    EmitText(out, "store_id", c.store_id);
    EmitMap(out, "server", [&] { EmitValue(out, "port", c.server.port); });
    EmitMap(out, "monitoring", [&] {
      EmitValue(out, "check_interval", c.monitoring.check_interval);
      EmitValue(out, "auto_refresh", c.monitoring.auto_refresh);
    });
    EmitMap(out, "ui", [&] {
      EmitValue(out, "window_width", c.ui.window_width);
      EmitValue(out, "window_height", c.ui.window_height);
      EmitText(out, "theme", c.ui.theme);
    });
    out << YAML::EndMap;
    if (!out.good()) return std::unexpected(MakeError(out.GetLastError()));
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(MakeError(e.what(), ErrorKind::kInvalidInput));
  }
}

Result<Config> DecodeConfigYaml(const std::string& text) {
  Config c;
  try {
    YAML::Node root = YAML::Load(text);
    if (root.IsNull()) return c;
    RequireMap(root);
    ReadYamlBool(root, "setup_completed", c.setup_completed);
    if (YAML::Node db = ChildMap(root, "database")) {
      if (YAML::Node n = ChildMap(db, "external")) ReadDatabaseBlock(n, c.database.external);
      if (YAML::Node n = ChildMap(db, "our")) ReadDatabaseBlock(n, c.database.members);
    }
    if (YAML::Node b = ChildMap(root, "backend")) {
      ReadYamlText(b, "base_url", c.backend.base_url);
      if (YAML::Node a = ChildMap(b, "auth")) {
        ReadYamlText(a, "username", c.backend.auth.username);
        ReadYamlText(a, "password", c.backend.auth.password);
      }
    }
    ReadYamlText(root, "store_id", c.store_id);
    if (YAML::Node s = ChildMap(root, "server")) ReadYamlInt(s, "port", c.server.port);
    if (YAML::Node m = ChildMap(root, "monitoring")) {
      ReadYamlInt(m, "check_interval", c.monitoring.check_interval);
      ReadYamlBool(m, "auto_refresh", c.monitoring.auto_refresh);
    }
    if (YAML::Node u = ChildMap(root, "ui")) {
      ReadYamlInt(u, "window_width", c.ui.window_width);
      ReadYamlInt(u, "window_height", c.ui.window_height);
      ReadYamlText(u, "theme", c.ui.theme);
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(MakeError(e.what(), ErrorKind::kInvalidInput));
  }
  return c;
}

void ReadDatabaseBlock(const YAML::Node& block, DatabaseConfig& db) {
  ReadYamlText(block, "host", db.host);
  ReadYamlInt(block, "port", db.port);
  ReadYamlText(block, "username", db.username);
  ReadYamlText(block, "password", db.password);
  ReadYamlText(block, "database", db.database);
}

}  // namespace tidewell
