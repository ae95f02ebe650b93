#include "config/yaml_fields.h"

#include <cstdint>

#include "common/text.h"
#include "config/saved_text.h"

namespace tidewell {

YAML::Node YamlChild(const YAML::Node& map, const char* key) {
  YAML::Node n = map[key];
  if (!n || n.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
  return n;
}

void ReadYamlText(const YAML::Node& map, const char* key, std::string& field) {
  if (YAML::Node n = YamlChild(map, key)) {
    if (!n.IsScalar()) throw YAML::TypedBadConversion<std::string>(n.Mark());
    // A file saved in a legacy encoding: its stray bytes are kept as U+FFFD, as any save would
    // write them, so a loaded record and its saved form are the same.
    field = AsSavedText(ToValidUtf8(n.Scalar()));
  }
}

void ReadYamlInt(const YAML::Node& map, const char* key, int64_t& field) {
  if (YAML::Node n = YamlChild(map, key)) field = n.as<int64_t>();
}

void ReadYamlBool(const YAML::Node& map, const char* key, bool& field) {
  if (YAML::Node n = YamlChild(map, key)) field = n.as<bool>();
}

}  // namespace tidewell
