/*
 * Linux sockets behind the handle type the server works with. A failed listen or accept leaves its
 * reason in errno, so the caller clears it before the call and reads it straight afterwards,
 * before another system call can change it. Waiting is kept apart from reading and writing:
 * PollOnce watches a connection together with the wake socket, and one datagram the wake socket
 * sends to itself ends such waits.
 */
#include "http/socket_io.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cerrno>
#include <system_error>

namespace tidewell {

namespace {

int Fd(SocketHandle sock) { return static_cast<int>(sock); }
// A descriptor as a handle, -1 as kNoSocket.
SocketHandle Handle(int fd) { return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd); }

void SetNoDelay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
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
  // poll leaves out an entry of -1.
  pollfd p[2] = {{Fd(sock), static_cast<short>(for_writing ? POLLOUT : POLLIN), 0},
                 {wake == kNoSocket ? -1 : Fd(wake), POLLIN, 0}};
  const int rc = ::poll(p, 2, static_cast<int>(timeout.count()));
  // The wake socket wins when both are ready, so a busy connection cannot hold off a stop. An
  // error or hang-up on the connection counts as kSocket too.
  if (rc > 0) return p[1].revents != 0 ? PollSeen::kWake : PollSeen::kSocket;
  if (rc == 0) return PollSeen::kNothing;
  return errno == EINTR ? PollSeen::kInterrupted : PollSeen::kFailed;
}

OwnedSocket OpenWakeSocket() {
  OwnedSocket sock(Handle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
  if (!sock.Valid()) return {};
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd(sock.Get()), reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) return {};
  return sock;
}

// The port was left to the system at bind, so the socket looks up its own address and sends to
// that. Nothing here takes the byte out again, so the socket stays readable and later polls on it
// return at once.
void RaiseWakeSocket(SocketHandle wake) {
  sockaddr_in self{};
  socklen_t length = sizeof self;
  if (::getsockname(Fd(wake), reinterpret_cast<sockaddr*>(&self), &length) != 0) return;
  const char signal = 1;
  (void)::sendto(Fd(wake), &signal, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&self), length);
}

// Returns the bytes read, 0 once the peer has finished sending, or -1 with errno set. With
// dont_wait, having nothing to read gives -1 and EAGAIN at once.
long ReceiveSome(SocketHandle sock, char* buffer, size_t size, bool dont_wait) {
  ssize_t n;
  do {
    n = ::recv(Fd(sock), buffer, size, dont_wait ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// May send less than size, so the caller has to go on from the returned count. MSG_NOSIGNAL turns
// a write to a closed connection into EPIPE instead of a SIGPIPE, which would by default end the
// process.
long SendSome(SocketHandle sock, const char* data, size_t size, bool dont_wait) {
  ssize_t n;
  do {
    n = ::send(Fd(sock), data, size, MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0));
  } while (n < 0 && errno == EINTR);
  return n;
}

void ShutdownSending(SocketHandle sock) { ::shutdown(Fd(sock), SHUT_WR); }

// Leaves the descriptor open, so its number cannot pass to another socket while a thread blocked
// on it wakes up.
void ShutdownConnection(SocketHandle sock) { ::shutdown(Fd(sock), SHUT_RDWR); }

void CloseSocket(SocketHandle sock) { ::close(Fd(sock)); }

void PrepareSockets() {}

OwnedSocket OpenListener(const std::string& address, int port, int backlog) {
  int error = 0;
  const Resolved found = Resolve(address, port, true, &error);
  if (!found) {
    errno = error == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    return {};
  }
  OwnedSocket sock(Handle(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol)));
  if (!sock.Valid()) return {};
  const int fd = Fd(sock.Get());
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second process share the port silently.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (found->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  SetNoDelay(fd);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
    // Closing may overwrite errno, which HttpServer::Bind reads for its error.
    const int err = errno;
    sock.Close();
    errno = err;
    return {};
  }
  return sock;
}

OwnedSocket AcceptConnection(SocketHandle listener) {
  int fd;
  do {
    fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  SetNoDelay(fd);
  return OwnedSocket(Handle(fd));
}

void WakeListener(const std::string& address, int port) {
  int error = 0;
  const Resolved found = Resolve(address, port, false, &error);
  if (!found) return;
  const OwnedSocket sock(Handle(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol)));
  if (!sock.Valid()) return;
  (void)::connect(Fd(sock.Get()), found->ai_addr, found->ai_addrlen);  // refused is as good
}

// After a bind to port 0 this yields the port the system chose. On failure ip and port stay as
// they were.
void SocketAddress(SocketHandle sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(Fd(sock), a, &len) : ::getsockname(Fd(sock), a, &len)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(a, len, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

void ClearSocketError() { errno = 0; }

int LastSocketError() { return errno; }

// BindListener goes on without ::1 for these two codes, while EADDRINUSE, say, still fails the
// bind.
bool IsAddressUnavailable(int code) { return code == EADDRNOTAVAIL || code == EAFNOSUPPORT; }

// Serve pauses and tries again on these, as when descriptors run out (EMFILE); others, such as
// EBADF, end it.
bool IsPassingAcceptError(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == ECONNABORTED ||
         code == EPROTO || code == EAGAIN || code == EINTR;
}

std::string SocketErrorText(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace tidewell
