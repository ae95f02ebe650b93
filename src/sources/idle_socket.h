#pragma once
// A pooled connection's socket, looked at without reading from it.

#include <mariadb/mysql.h>

namespace tidewell {

// True when an idle connection's socket has nothing to read. Readable data means the server
// closed it (a KILL, a time-out, a restart) or sent something unasked.
bool IdleSocketIsQuiet(my_socket sock);

}  // namespace tidewell
