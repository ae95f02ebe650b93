// The body of the setup page's POST requests. A payload that decodes normalises the same way a
// second time, and the record a save builds from it reads back unchanged from its YAML text,
// whatever the operator typed into the form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "config/config.h"
#include "config/deployment.h"
#include "invariant.h"
#include "setup/setup_payload.h"

namespace {

const DeploymentSettings deployment = BuiltinDeployment();

bool samePayload(const setupPayload& a, const setupPayload& b) {
  return a.External == b.External && a.StoreID == b.StoreID && a.Backend.BaseURL == b.Backend.BaseURL &&
         a.Backend.Username == b.Backend.Username && a.Backend.Password == b.Backend.Password &&
         a.ServerPort == b.ServerPort && a.CheckInterval == b.CheckInterval;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto payload = decodeSetupPayload(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;

  setupPayload once = *payload;
  once.normalize(deployment);
  setupPayload twice = once;
  twice.normalize(deployment);
  requireThat(samePayload(once, twice), "normalising twice changes nothing");

  std::shared_ptr<Config> record = payload->toConfig(nullptr, deployment);
  auto yaml = EncodeConfigYaml(*record);
  requireThat(yaml.has_value(), "the record of a payload encodes", yaml ? "" : yaml.error().message());
  auto back = DecodeConfigYaml(*yaml);
  requireThat(back.has_value(), "the record of a payload decodes", back ? *yaml : *yaml + back.error().message());
  requireThat(*back == *record, "the record of a payload decodes to itself", *yaml);
  return 0;
}
