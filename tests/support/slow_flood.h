#pragma once
// Many connections that send the start of a request and then nothing more, the way a
// misbehaving local program could hold a listener's connections.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/raw_socket.h"

namespace tidewell {

class SlowFlood {
 public:
  // Opens `count` connections to 127.0.0.1:port, each sending half a header line; a connection
  // that cannot be made counts as -1 in Connected().
  SlowFlood(int port, size_t count) {
    const std::string half = "GET /api/status HTTP/1.1\r\nX-Slow: ";
    for (size_t i = 0; i < count; ++i) {
      const int fd = ConnectLoopback(port, std::chrono::seconds(5));
      if (fd >= 0) (void)SendAll(fd, half);
      fds_.push_back({fd, POLLIN, 0});
    }
    answered_.assign(count, false);
  }
  ~SlowFlood() { Close(); }
  SlowFlood(const SlowFlood&) = delete;
  SlowFlood& operator=(const SlowFlood&) = delete;

  size_t Connected() const {
    size_t n = 0;
    for (const pollfd& p : fds_) n += p.fd >= 0 ? 1 : 0;
    return n;
  }

  // What comes back on the connections the server answers and closes, until `expected` of them
  // have or `limit` has passed; each answer once.
  std::vector<std::string> CollectAnswers(size_t expected, std::chrono::milliseconds limit) {
    std::vector<std::string> answers;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (answers.size() < expected && std::chrono::steady_clock::now() < give_up) {
      for (pollfd& p : fds_) p.revents = 0;
      if (::poll(fds_.data(), fds_.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (answered_[i] || fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP))) continue;
        answered_[i] = true;
        answers.push_back(ReadUntilClosed(fds_[i].fd));
      }
    }
    return answers;
  }

  void Close() {
    for (pollfd& p : fds_) {
      if (p.fd >= 0) ::close(p.fd);
      p.fd = -1;
    }
  }

 private:
  std::vector<pollfd> fds_;
  std::vector<bool> answered_;
};

}  // namespace tidewell
