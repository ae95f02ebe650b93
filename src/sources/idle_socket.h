#pragma once
// A pooled connection's socket, looked at without reading from it, or cut short.

#include <mariadb/mysql.h>

namespace tidewell {

// True when an idle connection's socket has nothing to read. Readable data means the server
// closed it (a KILL, a time-out, a restart) or sent something unasked.
bool IdleSocketIsQuiet(my_socket sock);

// Ends both directions of a connection's socket while another thread may be waiting on it: that
// thread's read or write fails at once. The socket stays open until its owner closes it.
void ShutdownSocket(my_socket sock);

}  // namespace tidewell
