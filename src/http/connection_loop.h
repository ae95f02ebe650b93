#pragma once
// One connection's requests, served one after the other on the connection's thread: each head
// read and checked, its route found, the guard asked before the body is read, the body read by
// its framing, the route's answer written. A request refused, cut off or broken ends the
// connection after its answer, and so does one whose body is left unread: no next request could
// be told from it. The caller closes the socket afterwards.

#include <atomic>

#include "common/route_table.h"
#include "http/connection_limits.h"
#include "http/request_reader.h"
#include "http/socket_io.h"

namespace tidewell {

// The stop ends the loop before its next request, and any wait for the peer at once.
void ServeConnection(SocketHandle sock, const RouteTable& routes, const ConnectionLimits& limits,
                     const ConnectionStop& stop);

}  // namespace tidewell
