#include "http/socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

bool WaitFor(socket_t sock, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool WaitReadable(socket_t sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, POLLIN, deadline);
}

bool WaitWritable(socket_t sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, POLLOUT, deadline);
}

long ReceiveSome(socket_t sock, char* buffer, size_t size, bool dont_wait) {
  ssize_t n;
  do {
    n = ::recv(sock, buffer, size, dont_wait ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

long SendSome(socket_t sock, const char* data, size_t size, bool dont_wait) {
  ssize_t n;
  do {
    n = ::send(sock, data, size, MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0));
  } while (n < 0 && errno == EINTR);
  return n;
}

void ShutdownSending(socket_t sock) { ::shutdown(sock, SHUT_WR); }

void ShutdownConnection(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }

void CloseSocket(socket_t sock) { ::close(sock); }

void SetListenerOptions(socket_t sock) {
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second process share the port silently.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Linux takes a new queue length from a second listen() on a listening socket.
void SetListenBacklog(socket_t sock, int backlog) { ::listen(sock, backlog); }

void ClearSocketError() { errno = 0; }

int LastSocketError() { return errno; }

bool IsAddressUnavailable(int code) { return code == EADDRNOTAVAIL || code == EAFNOSUPPORT; }

std::string SocketErrorText(int code) { return std::error_code(code, std::generic_category()).message(); }
