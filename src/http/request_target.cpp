#include "http/request_target.h"

#include <set>

#include "common/text.h"

namespace tidewell {

namespace {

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
