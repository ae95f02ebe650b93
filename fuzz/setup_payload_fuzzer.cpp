// The body of the setup page's POST requests. A payload that decodes normalises the same way a
// second time, and the record a save builds from it reads back unchanged from its YAML text,
// whatever the operator typed into the form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "config/config_yaml.h"
#include "config/deployment.h"
#include "invariant.h"
#include "setup/setup_payload.h"

namespace tidewell {

namespace {

const DeploymentSettings kDeployment = BuiltinDeployment();

bool SamePayload(const SetupPayload& a, const SetupPayload& b) {
  return a.external == b.external && a.store_id == b.store_id && a.backend.base_url == b.backend.base_url &&
         a.backend.username == b.backend.username && a.backend.password == b.backend.password &&
         a.server_port == b.server_port && a.check_interval == b.check_interval;
}

}  // namespace

}  // namespace tidewell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  auto payload = DecodeSetupPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;

  SetupPayload once = *payload;
  once.Normalize(kDeployment);
  SetupPayload twice = once;
  twice.Normalize(kDeployment);
  RequireThat(SamePayload(once, twice), "normalising twice changes nothing");

  std::shared_ptr<Config> record = payload->ToConfig(nullptr, kDeployment);
  auto yaml = EncodeConfigYaml(*record);
  RequireThat(yaml.has_value(), "the record of a payload encodes", yaml ? "" : yaml.error().Message());
  auto back = DecodeConfigYaml(*yaml);
  RequireThat(back.has_value(), "the record of a payload decodes", back ? *yaml : *yaml + back.error().Message());
  RequireThat(*back == *record, "the record of a payload decodes to itself", *yaml);
  return 0;
}
