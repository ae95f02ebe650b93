// deployment.yaml, the installer's file beside the executable, over the built-in settings.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/deployment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  (void)ParseDeployment(std::string(reinterpret_cast<const char*>(data), size), BuiltinDeployment());
  return 0;
}
