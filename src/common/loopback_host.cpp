/*
 * Decides from the text alone, with no lookup, whether a host is this machine's loopback.
 * Bracketed text is tried as IPv6 only; anything else is compared with the one accepted name, then
 * parsed as IPv4 and as IPv6.
 */
#include "common/loopback_host.h"

#include <charconv>
#include <vector>

#include "common/text.h"

namespace tidewell {

namespace {

// Four decimal numbers of 0–255 separated by dots, the first 127. Other IPv4 spellings (octal,
// hexadecimal, fewer parts) are refused rather than guessed at.
bool IsLoopbackIpv4(std::string_view s) {
  int parts = 0;
  bool first_is_127 = false;
  while (true) {
    const size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character it cannot use, so a part such as "1a" is caught by
    // comparing end with the part's own end.
    if (ec != std::errc{} || end != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first_is_127 = value == 127;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4 && first_is_127;
}

// The 16-bit groups of one side of an IPv6 address's "::", each of 1 to 4 hex digits.
bool ReadIpv6Groups(std::string_view part, std::vector<int>& groups) {
  // An empty side of "::" stands for no groups, as the head of "::1" does. Inside the loop an
  // empty group is an error, which refuses a stray colon.
  if (part.empty()) return true;
  for (;;) {
    const size_t colon = part.find(':');
    const std::string_view group = part.substr(0, colon);
    if (group.empty() || group.size() > 4) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (ec != std::errc{} || end != group.data() + group.size()) return false;
    groups.push_back(value);
    if (colon == std::string_view::npos) return true;
    part.remove_prefix(colon + 1);
  }
}

// ::1 with its zeros written out or left out ("::1", "0:0:0:0:0:0:0:1", "0000::0001").
bool IsLoopbackIpv6(std::string_view s) {
  const size_t gap = s.find("::");
  const std::string_view head = gap == std::string_view::npos ? s : s.substr(0, gap);
  const std::string_view tail = gap == std::string_view::npos ? std::string_view() : s.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  std::vector<int> groups;
  std::vector<int> after;
  if (!ReadIpv6Groups(head, groups) || !ReadIpv6Groups(tail, after)) return false;
  const size_t written = groups.size() + after.size();
  // Without "::" all 8 groups must be written; with it at most 7, since it stands for at least
  // one. This also keeps the resize below from cutting groups off: "0::1" pads its head to 7
  // zeros, then adds the 1.
  if (gap == std::string_view::npos ? written != 8 : written > 7) return false;
  groups.resize(8 - after.size(), 0);
  groups.insert(groups.end(), after.begin(), after.end());
  for (size_t i = 0; i + 1 < groups.size(); ++i)
    if (groups[i] != 0) return false;
  return groups.back() == 1;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return IsLoopbackIpv6(host.substr(1, host.size() - 2));
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (EqualsIgnoringAsciiCase(name, "localhost")) return true;
  // The address checks get the host with any ending dot still on, so "127.0.0.1." is refused for
  // its empty fifth part.
  return IsLoopbackIpv4(host) || IsLoopbackIpv6(host);
}

}  // namespace tidewell
