/*
 * Chooses the address to show for this machine from a list of interface entries: the first usable
 * one in the list's order wins.
 */
#include "config/local_ip.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tidewell {

namespace {

// The address's IPv4 bytes when it has an IPv4 form (plain or IPv4-mapped), else empty.
std::vector<uint8_t> Ipv4Form(const std::vector<uint8_t>& b) {
  if (b.size() == 4) return b;
  if (b.size() == 16 && std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF &&
      b[11] == 0xFF)
    return std::vector<uint8_t>(b.begin() + 12, b.end());
  return {};
}

bool IsLoopback(const std::vector<uint8_t>& b) {
  static const uint8_t kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b.size() == 16 && std::memcmp(b.data(), kV6Loopback, 16) == 0) return true;
  auto v4 = Ipv4Form(b);
  return !v4.empty() && v4[0] == 127;
}

}  // namespace

std::string PickLocalIPv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses) {
    // Entries without a netmask or an IP address are passed over.
    if (!a.has_prefix || a.bytes.empty() || IsLoopback(a.bytes)) continue;
    auto v4 = Ipv4Form(a.bytes);
    if (v4.empty()) continue;
    return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
  }
  return "127.0.0.1";
}

}  // namespace tidewell
