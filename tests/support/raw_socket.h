#pragma once
// Bare TCP connections to a server on 127.0.0.1, for the bytes no HTTP client would send:
// floods, requests that stop half-way, bodies larger than any limit.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
