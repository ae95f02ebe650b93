#pragma once
// The local HTTP listener: loopback only (127.0.0.1 and ::1), a bounded number of connections
// with a thread each, every request checked (request_guard.h) and then dispatched through the
// route table.

#include <memory>
#include <string>

#include "common/error.h"
#include "common/route_table.h"
#include "http/guarded_server.h"
#include "http/request_guard.h"

// A server for `routes` with the listener's checks, limits and error answers, not yet bound.
// `slots` is the bound it shares with another server; without it, its own of
// limits.max_connections.
std::unique_ptr<GuardedServer> NewListenerServer(const RouteTable& routes, ConnectionLimits limits = {},
                                                 ThreadStarter start_thread = StartDetachedThread,
                                                 std::shared_ptr<ConnectionSlots> slots = nullptr);

// Binds both loopback addresses on `port` (decimal text) and serves them on threads of their
// own. A port outside 1–65535, any failure to bind, or serving ending with an error, is a fatal
// stop; never returns an error otherwise.
void StartListenerTask(const std::string& port, const RouteTable& routes);
