#pragma once
// Reading fields of a YAML map the same way in every file of ours: a key the document lacks,
// or a null value, leaves the field as it is; a value of the wrong kind throws yaml-cpp's own
// exception, which the caller turns into its error. Text comes out valid UTF-8.

#include <cstdint>
#include <string>

#include <yaml-cpp/yaml.h>

namespace tidewell {

// The value under `key`, or an undefined node when it is missing or null.
YAML::Node YamlChild(const YAML::Node& map, const char* key);

void ReadYamlText(const YAML::Node& map, const char* key, std::string& field);
void ReadYamlInt(const YAML::Node& map, const char* key, int64_t& field);
void ReadYamlBool(const YAML::Node& map, const char* key, bool& field);

}  // namespace tidewell
