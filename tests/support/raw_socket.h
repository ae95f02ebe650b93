#pragma once
// Bare TCP connections to a server on 127.0.0.1, for the bytes no HTTP client would send:
// floods, requests that stop half-way, bodies larger than any limit.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

// A socket connected to 127.0.0.1:port whose sends and receives give up after `limit`, so a
// server that stops answering fails the test instead of hanging it; -1 if nothing accepts.
inline int ConnectLoopback(int port, std::chrono::seconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval t{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// All that arrives on `fd` until the server closes the connection (or the receive limit ends
// the wait).
inline std::string ReadUntilClosed(int fd) {
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  return reply;
}
