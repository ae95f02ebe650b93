// The listener's socket calls on Winsock.

#include "http/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

SOCKET Sock(SocketHandle sock) { return static_cast<SOCKET>(sock); }
// INVALID_SOCKET is kNoSocket.
SocketHandle Handle(SOCKET sock) { return static_cast<SocketHandle>(sock); }

void SetNoDelay(SOCKET sock) {
  BOOL yes = TRUE;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Winsock counts in int.
int CountOf(size_t size) { return static_cast<int>(std::min<size_t>(size, 1u << 30)); }

void SetNonBlocking(SocketHandle sock, bool on) {
  u_long mode = on ? 1 : 0;
  ::ioctlsocket(Sock(sock), FIONBIO, &mode);
}

// Windows has no per-call "don't wait": the socket is switched to non-blocking for the one call.
template <typename Call>
long WithoutWaiting(SocketHandle sock, bool dont_wait, Call call) {
  if (!dont_wait) return call();
  SetNonBlocking(sock, true);
  long n = call();
  int err = WSAGetLastError();
  SetNonBlocking(sock, false);
  WSASetLastError(err);
  return n;
}

// A numeric address and port resolved for a stream socket, freed on every way out; empty with
// *error set (getaddrinfo's code) when the address is no numeric one.
using Resolved = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;
Resolved Resolve(const std::string& address, int port, bool passive, int* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  *error = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  return Resolved(*error == 0 ? found : nullptr, &::freeaddrinfo);
}

}  // namespace

PollSeen PollOnce(SocketHandle sock, bool for_writing, SocketHandle wake, std::chrono::milliseconds timeout) {
  // WSAPoll takes no entry for "none": without a wake it looks at `sock` alone.
  WSAPOLLFD p[2] = {{Sock(sock), static_cast<short>(for_writing ? POLLWRNORM : POLLRDNORM), 0},
                    {Sock(wake), POLLRDNORM, 0}};
  const int rc = WSAPoll(p, wake == kNoSocket ? 1 : 2, static_cast<int>(timeout.count()));
  if (rc > 0) return wake != kNoSocket && p[1].revents != 0 ? PollSeen::kWake : PollSeen::kSocket;
  return rc == 0 ? PollSeen::kNothing : PollSeen::kFailed;
}

OwnedSocket OpenWakeSocket() {
  PrepareSockets();
  OwnedSocket sock(Handle(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!sock.Valid()) return {};
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Sock(sock.Get()), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) return {};
  return sock;
}

void RaiseWakeSocket(SocketHandle wake) {
  sockaddr_in self{};
  int length = sizeof self;
  if (::getsockname(Sock(wake), reinterpret_cast<sockaddr*>(&self), &length) != 0) return;
  const char signal = 1;
  (void)::sendto(Sock(wake), &signal, 1, 0, reinterpret_cast<const sockaddr*>(&self), length);
}

long ReceiveSome(SocketHandle sock, char* buffer, size_t size, bool dont_wait) {
  return WithoutWaiting(sock, dont_wait,
                        [&] { return static_cast<long>(::recv(Sock(sock), buffer, CountOf(size), 0)); });
}

// Windows raises no signal on a closed connection, so a send needs no flag for that.
long SendSome(SocketHandle sock, const char* data, size_t size, bool dont_wait) {
  return WithoutWaiting(sock, dont_wait, [&] { return static_cast<long>(::send(Sock(sock), data, CountOf(size), 0)); });
}

void ShutdownSending(SocketHandle sock) { ::shutdown(Sock(sock), SD_SEND); }

void ShutdownConnection(SocketHandle sock) { ::shutdown(Sock(sock), SD_BOTH); }

void CloseSocket(SocketHandle sock) { ::closesocket(Sock(sock)); }

void PrepareSockets() {
  // Once per process; the count Winsock keeps is never taken down again, as the process ends.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;  // a failed start-up shows in the first socket call's error
}

OwnedSocket OpenListener(const std::string& address, int port, int backlog) {
  PrepareSockets();
  int error = 0;
  const Resolved found = Resolve(address, port, true, &error);
  if (!found) {
    ::WSASetLastError(error);
    return {};
  }
  // Not inherited by the processes this one starts (the installer, a restart).
  OwnedSocket owned(Handle(
      ::WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!owned.Valid()) return {};
  const SOCKET sock = Sock(owned.Get());
  // SO_REUSEADDR on Windows would let another process bind the same port and take its
  // connections: the exclusive option makes that second bind fail instead.
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  SetNoDelay(sock);
  // Winsock takes the queue's length only at the first listen().
  if (::bind(sock, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 || ::listen(sock, backlog) != 0) {
    const int err = ::WSAGetLastError();
    owned.Close();
    ::WSASetLastError(err);
    return {};
  }
  return owned;
}

OwnedSocket AcceptConnection(SocketHandle listener) {
  OwnedSocket sock(Handle(::accept(Sock(listener), nullptr, nullptr)));
  if (sock.Valid()) SetNoDelay(Sock(sock.Get()));
  return sock;
}

void WakeListener(const std::string& address, int port) {
  int error = 0;
  const Resolved found = Resolve(address, port, false, &error);
  if (!found) return;
  const OwnedSocket sock(Handle(::socket(found->ai_family, found->ai_socktype, found->ai_protocol)));
  if (!sock.Valid()) return;
  (void)::connect(Sock(sock.Get()), found->ai_addr, static_cast<int>(found->ai_addrlen));  // refused is as good
}

void SocketAddress(SocketHandle sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(Sock(sock), a, &len) : ::getsockname(Sock(sock), a, &len)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(a, len, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

void ClearSocketError() { WSASetLastError(0); }

int LastSocketError() { return WSAGetLastError(); }

bool IsAddressUnavailable(int code) { return code == WSAEADDRNOTAVAIL || code == WSAEAFNOSUPPORT; }

bool IsPassingAcceptError(int code) {
  return code == WSAEMFILE || code == WSAENOBUFS || code == WSAECONNRESET || code == WSAEINTR || code == WSAEWOULDBLOCK;
}

std::string SocketErrorText(int code) { return WindowsErrorText(static_cast<DWORD>(code)); }

}  // namespace tidewell
