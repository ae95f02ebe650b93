#include "common/text.h"

#include <array>

namespace {

// Length of the white-space character at the start of s, or 0.
size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::array<std::string_view, 17> wide = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u3000"};
  for (auto w : wide)
    if (s.starts_with(w)) return w.size();
  if (s.starts_with("\u202F") || s.starts_with("\u205F")) return 3;
  return 0;
}

size_t spaceAtEnd(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Multi-byte spaces are 2 or 3 bytes long.
  for (size_t len : {size_t{2}, size_t{3}}) {
    if (s.size() >= len && spaceAtStart(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return std::string(s);
}
