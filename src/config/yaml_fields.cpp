#include "config/yaml_fields.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"

namespace tidewell {

std::string AsSavedText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = std::max<size_t>(Utf8SequenceLength(utf8, i), 1);  // valid UTF-8 here
    bool noncharacter = false;
    if (n == 3 || n == 4) {
      uint32_t cp = static_cast<unsigned char>(utf8[i]) & (n == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      noncharacter = (cp & 0xFFFE) == 0xFFFE;
    }
    if (noncharacter) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(utf8, i, n);
    }
    i += n;
  }
  return out;
}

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
