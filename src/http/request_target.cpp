#include "http/request_target.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace tidewell {

namespace {

bool IsVisible(char c) { return c > 0x20 && c < 0x7f; }

// "%XX" decoded, and "+" as a space when `plus_is_space`; a "%" not followed by two hex digits
// stays as it is.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (plus_is_space && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool IsServedTarget(std::string_view target, std::string_view method) {
  if (target == "*") return method == "OPTIONS";
  if (!target.starts_with('/')) return false;
  // Readers differ on where a query with a second "?" ends.
  if (std::ranges::count(target, '?') > 1) return false;
  const size_t query = std::min(target.find('?'), target.size());
  std::string segment;  // the path's current segment, decoded
  auto dot_segment = [&segment] { return segment == "." || segment == ".."; };
  for (size_t i = 0; i < target.size(); ++i) {
    const bool in_path = i < query;
    char c = target[i];
    if (i == query || (in_path && c == '/')) {
      if (dot_segment()) return false;
      segment.clear();
      continue;
    }
    if (!IsVisible(c) || c == '#') return false;
    if (c == '%') {
      if (i + 2 >= target.size() || HexValue(target[i + 1]) < 0 || HexValue(target[i + 2]) < 0) return false;
      c = static_cast<char>(HexValue(target[i + 1]) * 16 + HexValue(target[i + 2]));
      i += 2;
      const auto u = static_cast<unsigned char>(c);
      if (in_path && (c == '/' || u < 0x20 || u == 0x7f)) return false;
    } else if (in_path && c == '\\') {
      return false;
    }
    if (in_path) segment.push_back(c);
  }
  return !dot_segment();
}

std::string TargetPath(std::string_view target) { return Decode(target.substr(0, target.find('?')), false); }

std::string_view TargetQuery(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void AddFormFields(std::string_view text, std::multimap<std::string, std::string>& fields) {
  std::set<std::string_view> seen;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (field.empty() || !seen.insert(field).second) continue;
    const size_t eq = field.find('=');
    std::string name = Decode(field.substr(0, eq), true);
    if (name.empty()) continue;
    fields.emplace(std::move(name), eq == std::string_view::npos ? std::string() : Decode(field.substr(eq + 1), true));
  }
}

}  // namespace tidewell
