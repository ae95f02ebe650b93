#include "config/saved_text.h"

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

}  // namespace tidewell
