// The interface addresses on Windows: every unicast address of every adapter, in the order
// GetAdaptersAddresses lists them.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "config/local_ip.h"

namespace tidewell {

std::string GetLocalIPv4() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size is known only by asking; adapters may come and go between two calls.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return "127.0.0.1";

  std::vector<InterfaceAddress> addresses;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      InterfaceAddress a;
      // Every unicast address Windows lists comes with its on-link prefix.
      a.has_prefix = true;
      const sockaddr* sa = unicast->Address.lpSockaddr;
      if (sa != nullptr && sa->sa_family == AF_INET) {
        auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        a.bytes.assign(p, p + 4);
      } else if (sa != nullptr && sa->sa_family == AF_INET6) {
        auto* p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        a.bytes.assign(p, p + 16);
      }
      addresses.push_back(std::move(a));
    }
  }
  return PickLocalIPv4(addresses);
}

}  // namespace tidewell
