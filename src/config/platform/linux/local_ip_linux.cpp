// The interface addresses on Linux, from getifaddrs.

#include <ifaddrs.h>
#include <netinet/in.h>

#include "config/local_ip.h"

namespace tidewell {

// Copies the system's list into InterfaceAddress entries and leaves the choice to PickLocalIPv4.
std::string GetLocalIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::vector<InterfaceAddress> addresses;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    InterfaceAddress a;
    a.has_prefix = it->ifa_netmask != nullptr;
    // ifa_addr may be null, so it is tested before the family is read.
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
      // The bytes are in network order, so the first is the first dotted number.
      a.bytes.assign(p, p + 4);
    } else if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
      a.bytes.assign(p, p + 16);
    }
    // Other families are added with empty bytes, which PickLocalIPv4 skips.
    addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return PickLocalIPv4(addresses);
}

}  // namespace tidewell
