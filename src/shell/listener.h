#pragma once
// The local HTTP listener: loopback only (127.0.0.1 and ::1), one thread per connection, every
// request dispatched through the route table.

#include <string>

#include "common/error.h"
#include "common/route_table.h"

// True when a Host header names this machine's loopback (127.0.0.1, localhost, [::1]), with
// or without a port.
bool IsLoopbackHost(std::string_view host);

// Binds both loopback addresses on `port` (decimal text) and serves them on threads of their
// own. A port outside 1–65535, any failure to bind, or serving ending with an error, is a fatal
// stop; never returns an error otherwise.
void StartListenerTask(const std::string& port, const RouteTable& routes);
