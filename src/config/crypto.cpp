#include "config/crypto.h"

#include <fmt/format.h>

namespace tidewell {

Result<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned quad[4];
  size_t have = 0;     // characters of the current quantum
  size_t padding = 0;  // "=" seen in the current quantum
  bool ended = false;  // a padded quantum closed the data
  // Where the text stops being Base64, counted in bytes from 0 as an editor shows the file.
  auto invalid_at = [](size_t at) {
    return std::unexpected(MakeError(fmt::format("第 {} 字节处不是有效的 Base64 内容", at), ErrorKind::kInvalidInput));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return invalid_at(i);
    if (c == '=') {
      if (have < 2) return invalid_at(i);
      ++padding;
      quad[have++] = 0;
    } else {
      int v = value(c);
      if (v < 0 || padding > 0) return invalid_at(i);
      quad[have++] = static_cast<unsigned>(v);
    }
    if (have == 4) {
      unsigned bits = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(bits >> 16));
      if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
      ended = padding > 0;
      have = 0;
      padding = 0;
    }
  }
  if (have != 0) return invalid_at(text.size());
  return out;
}

}  // namespace tidewell
