#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tidewell {

// One unicast address of a network adapter, as the system lists it.
struct InterfaceAddress {
  std::vector<uint8_t> bytes;  // 4 or 16 bytes; empty for entries that carry no IP address
  bool has_prefix = false;     // the entry comes with a netmask
};

// The first non-loopback address with an IPv4 form, dotted; "127.0.0.1" when there is none.
std::string PickLocalIPv4(const std::vector<InterfaceAddress>& addresses);

// This machine's IPv4 address, never empty.
std::string GetLocalIPv4();

}  // namespace tidewell
