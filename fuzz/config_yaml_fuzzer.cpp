// The YAML text of the configuration record. A record that loads must survive being saved:
// its YAML text decodes to the same record, or every restart after a save would change it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config_yaml.h"
#include "invariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  auto record = DecodeConfigYaml(std::string(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;

  auto yaml = EncodeConfigYaml(*record);
  RequireThat(yaml.has_value(), "a decoded record encodes", yaml ? "" : yaml.error().Message());
  auto back = DecodeConfigYaml(*yaml);
  RequireThat(back.has_value(), "an encoded record decodes", back ? *yaml : *yaml + back.error().Message());
  RequireThat(*back == *record, "an encoded record decodes to itself", *yaml);
  return 0;
}
