/*
 * Trims, classifies, compares and escapes text as bytes, without consulting the locale.
 * Utf8SequenceLength is the one judge of what counts as a UTF-8 character: ToValidUtf8 steps
 * through the input by its answers, and ExcerptForMessage cuts first and then passes the piece
 * through ToValidUtf8. TrimBlanks returns a view into the caller's bytes, so those must outlive
 * it, while TrimSpace returns a copy.
 */
#include "common/text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace tidewell {

namespace {

// Length of the white-space character at the start of s, or 0.
size_t SpaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::array<std::string_view, 17> kWide = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                             "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                             "\u2009", "\u200A", "\u2028", "\u2029", "\u3000"};
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  if (s.starts_with("\u202F") || s.starts_with("\u205F")) return 3;
  return 0;
}

size_t SpaceAtEnd(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Multi-byte spaces are 2 or 3 bytes long.
  for (size_t len : {size_t{2}, size_t{3}}) {
    // The match must fill the whole suffix: with len 3, a two-byte space followed by another byte
    // returns 2 and is rejected, as that space is not at the end.
    if (s.size() >= len && SpaceAtStart(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view leaves out the literal's terminator, so a null character is not a token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string TrimSpace(std::string_view s) {
  while (size_t n = SpaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = SpaceAtEnd(s)) s.remove_suffix(n);
  return std::string(s);
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's high bits give the length; continuation bytes and 0xF8 upwards give 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  if (n == 3) {
    // For example, E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = 0x4E2D.
    unsigned cp = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, surrogate
  }
  if (n == 4) {
    unsigned cp = (c & 0x07u) << 18 | (b(i + 1) & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
    // Lead bytes F5 to F7 pass the shape test above and are turned away here, beyond U+10FFFF.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return n;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\uFFFD";
      // Skips one byte only, so a valid character right after a broken one is kept: E4 B8 41
      // becomes two replacement characters and "A".
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string ExcerptForMessage(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return ToValidUtf8(s);
  // The first byte to drop; it exists because s is longer than max_bytes. With "ab中x" (6 bytes)
  // and a limit of 4, cut moves from 4 to 2 and "ab" is kept. The note with the full size comes on
  // top of the limit.
  size_t cut = max_bytes;
  // Back off to the start of the character that the limit falls into; a character is at most
  // four bytes, and in text that is not UTF-8 there is no boundary to look for.
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = max_bytes;
  return ToValidUtf8(s.substr(0, cut)) + "…（共 " + std::to_string(s.size()) + " 字节）";
}

namespace {
// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, a matching prefix is the whole string.
  return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string EscapeHtml(std::string_view s) {
  static constexpr std::pair<char, std::string_view> kReferences[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the ampersand of a reference just written is not escaped again.
  for (char c : s) {
    const auto* found = std::find_if(std::begin(kReferences), std::end(kReferences),
                                     [c](const auto& reference) { return reference.first == c; });
    if (found != std::end(kReferences)) out += found->second;
    else out += c;
  }
  return out;
}

}  // namespace tidewell
