#pragma once
// Whether a host name or address stays on this machine. Connections to such a host never cross
// a network (the tests, the demo, a local tunnel or simulator), so the rules that protect what
// goes over a network may be relaxed for them and for them alone.

#include <string_view>

namespace tidewell {

// "localhost" (any case, an ending dot allowed), an IPv4 address in 127.0.0.0/8 written as four
// decimal numbers, or the IPv6 loopback ::1 in any of its spellings, with or without brackets.
// Any other name is not, even one that a resolver would answer with a loopback address: what a
// name resolves to can be changed by whoever answers the lookup.
bool IsLoopbackHost(std::string_view host);

}  // namespace tidewell
