#include <winsock2.h>

#include "sources/idle_socket.h"

namespace tidewell {

bool IdleSocketIsQuiet(my_socket sock) {
  if (sock == INVALID_SOCKET) return false;
  WSAPOLLFD p{sock, POLLRDNORM, 0};
  // Failure returns -1, so it counts as not quiet.
  return WSAPoll(&p, 1, 0) == 0;
}

void ShutdownSocket(my_socket sock) {
  if (sock != INVALID_SOCKET) ::shutdown(sock, SD_BOTH);
}

}  // namespace tidewell
