// The back office's reply to the login form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/reply_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  (void)DecodeLoginResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
