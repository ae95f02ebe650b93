#include "config/local_ip.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace {

// The address's IPv4 bytes when it has an IPv4 form (plain or IPv4-mapped), else empty.
std::vector<uint8_t> ipv4Form(const std::vector<uint8_t>& b) {
  if (b.size() == 4) return b;
  if (b.size() == 16 && std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
      b[10] == 0xFF && b[11] == 0xFF)
    return std::vector<uint8_t>(b.begin() + 12, b.end());
  return {};
}

bool isLoopback(const std::vector<uint8_t>& b) {
  static const uint8_t v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b.size() == 16 && std::memcmp(b.data(), v6Loopback, 16) == 0) return true;
  auto v4 = ipv4Form(b);
  return !v4.empty() && v4[0] == 127;
}

}  // namespace

std::string PickLocalIPv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses) {
    if (!a.hasPrefix || a.bytes.empty() || isLoopback(a.bytes)) continue;
    auto v4 = ipv4Form(a.bytes);
    if (v4.empty()) continue;
    return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
  }
  return "127.0.0.1";
}

std::string GetLocalIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::vector<InterfaceAddress> addresses;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    InterfaceAddress a;
    a.hasPrefix = it->ifa_netmask != nullptr;
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      a.bytes.assign(p, p + 4);
    } else if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
      a.bytes.assign(p, p + 16);
    }
    addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return PickLocalIPv4(addresses);
}
