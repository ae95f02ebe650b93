#pragma once
// Bare TCP connections to a server on 127.0.0.1, for the bytes no HTTP client would send:
// floods, requests that stop half-way, bodies larger than any limit.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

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

// One HTTP answer as it came over the wire.
struct RawAnswer {
  int status = 0;    // 0: bytes that are not an answer
  std::string head;  // status line and headers, up to the empty line
  std::string body;
};

// Splits what a server sent on one connection into its answers, each body as long as its
// Content-Length says (0 without one); bytes that do not start an answer end the list as one
// with status 0.
inline std::vector<RawAnswer> SplitAnswers(std::string_view bytes) {
  std::vector<RawAnswer> answers;
  while (!bytes.empty()) {
    const size_t end = bytes.find("\r\n\r\n");
    if (!bytes.starts_with("HTTP/1.1 ") || end == std::string_view::npos || end < 12) {
      answers.push_back({0, "", std::string(bytes)});
      break;
    }
    RawAnswer answer;
    answer.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    answer.head = std::string(bytes.substr(0, end + 2));
    size_t length = 0;
    if (const size_t at = answer.head.find("\r\nContent-Length: "); at != std::string::npos)
      length = std::strtoul(answer.head.c_str() + at + 18, nullptr, 10);
    answer.body = std::string(bytes.substr(end + 4, length));
    bytes.remove_prefix(std::min(bytes.size(), end + 4 + length));
    answers.push_back(std::move(answer));
  }
  return answers;
}

// Reads one answer from a connection that stays open, its body as long as its Content-Length
// says; status 0 when none comes whole before the connection ends or its receive limit.
inline RawAnswer ReadOneAnswer(int fd) {
  std::string bytes;
  char buf[4096];
  while (true) {
    const size_t end = bytes.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::vector<RawAnswer> answers = SplitAnswers(bytes);
      const size_t at = answers[0].head.find("\r\nContent-Length: ");
      const size_t length = at == std::string::npos ? 0 : std::strtoul(answers[0].head.c_str() + at + 18, nullptr, 10);
      if (bytes.size() >= end + 4 + length) return answers[0];
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// A socket listening on 127.0.0.1 at a port the system picks, which goes to `port`; -1 when none
// could be had. For stand-in servers and relays of the tests.
inline int ListenLoopback(int64_t& port, int backlog = 16) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Sends all of `bytes`; false when the connection takes not all of them.
inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tidewell
