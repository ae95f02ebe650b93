#include "sources/idle_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tidewell {

bool IdleSocketIsQuiet(my_socket sock) {
  if (sock < 0) return false;
  pollfd p{sock, POLLIN, 0};
  int ready = ::poll(&p, 1, 0);
  // A signal interruption still counts as quiet.
  return ready == 0 || (ready < 0 && errno == EINTR);
}

void ShutdownSocket(my_socket sock) {
  if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
}

}  // namespace tidewell
