#pragma once
// The local HTTP listener: loopback only (127.0.0.1 and ::1), a bounded number of connections
// with a thread each, every request checked (request_guard.h) and then dispatched through the
// route table.

#include <memory>
#include <string>

#include "common/route_table.h"
#include "http/http_server.h"

namespace tidewell {

// Binds both loopback addresses on `port` (decimal text) and serves them on threads of their
// own, sharing one bound on connections. A port outside 1–65535, any failure to bind, or
// serving ending with an error, is a fatal stop; never returns an error otherwise.
void StartListenerTask(const std::string& port, const RouteTable& routes);

}  // namespace tidewell
