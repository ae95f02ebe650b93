#pragma once
// One connection's requests, served one after the other on the connection's thread: each head
// read and checked, its route found, the guard asked before the body is read, the body read by
// its framing, the route's answer written. A request refused, cut off or broken ends the
// connection after its answer, and so does one whose body is left unread: no next request could
// be told from it. The caller closes the socket afterwards.

#include <atomic>

#include "common/route_table.h"
#include "http/connection_limits.h"
#include "http/socket_io.h"

namespace tidewell {

// `stopping` ends the loop before its next request.
void ServeConnection(SocketHandle sock, const RouteTable& routes, const ConnectionLimits& limits,
                     const std::atomic<bool>& stopping);

}  // namespace tidewell
