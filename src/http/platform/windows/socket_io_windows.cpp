// The listener's socket calls on Winsock.

#include "http/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "common/platform/windows/windows_error.h"

namespace {

bool WaitFor(socket_t sock, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    WSAPOLLFD p{sock, events, 0};
    int rc = WSAPoll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rc > 0) return true;
    if (rc < 0) return false;
  }
}

// Winsock counts in int.
int CountOf(size_t size) { return static_cast<int>(std::min<size_t>(size, 1u << 30)); }

void SetNonBlocking(socket_t sock, bool on) {
  u_long mode = on ? 1 : 0;
  ::ioctlsocket(sock, FIONBIO, &mode);
}

// Windows has no per-call "don't wait": the socket is switched to non-blocking for the one call.
template <typename Call>
long WithoutWaiting(socket_t sock, bool dont_wait, Call call) {
  if (!dont_wait) return call();
  SetNonBlocking(sock, true);
  long n = call();
  int err = WSAGetLastError();
  SetNonBlocking(sock, false);
  WSASetLastError(err);
  return n;
}

}  // namespace

bool WaitReadable(socket_t sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, POLLRDNORM, deadline);
}

bool WaitWritable(socket_t sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, POLLWRNORM, deadline);
}

long ReceiveSome(socket_t sock, char* buffer, size_t size, bool dont_wait) {
  return WithoutWaiting(sock, dont_wait, [&] { return static_cast<long>(::recv(sock, buffer, CountOf(size), 0)); });
}

// Windows raises no signal on a closed connection, so a send needs no flag for that.
long SendSome(socket_t sock, const char* data, size_t size, bool dont_wait) {
  return WithoutWaiting(sock, dont_wait, [&] { return static_cast<long>(::send(sock, data, CountOf(size), 0)); });
}

void ShutdownSending(socket_t sock) { ::shutdown(sock, SD_SEND); }

void ShutdownConnection(socket_t sock) { ::shutdown(sock, SD_BOTH); }

void CloseSocket(socket_t sock) { ::closesocket(sock); }

void SetListenerOptions(socket_t sock) {
  // SO_REUSEADDR on Windows would let another process bind the same port and take its
  // connections: the exclusive option makes that second bind fail instead.
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Winsock ignores a second listen() on a listening socket: the Windows build sets the queue
// length at the first one instead (CPPHTTPLIB_LISTEN_BACKLOG).
void SetListenBacklog(socket_t, int) {}

void ClearSocketError() { WSASetLastError(0); }

int LastSocketError() { return WSAGetLastError(); }

bool IsAddressUnavailable(int code) { return code == WSAEADDRNOTAVAIL || code == WSAEAFNOSUPPORT; }

std::string SocketErrorText(int code) { return WindowsErrorText(static_cast<DWORD>(code)); }
