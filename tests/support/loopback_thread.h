#pragma once
// A listening socket on 127.0.0.1 at a free port, served by a thread of its own until the object
// goes: the thread polls a stop pipe beside the socket, which the destructor writes to before it
// joins. The owner keeps it as its last member, so that the thread ends before what it serves
// from does.

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/raw_socket.h"

namespace tidewell {

class LoopbackThread {
 public:
  // Listens; `what` names the server in the failure when it cannot.
  explicit LoopbackThread(const char* what) {
    listen_fd_ = ListenLoopback(port_);
    if (listen_fd_ < 0 || ::pipe(stop_fds_) != 0) ADD_FAILURE() << what << " could not listen";
  }
  ~LoopbackThread() {
    if (thread_.joinable()) {
      char stop = 1;
      (void)!::write(stop_fds_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listen_fd_, stop_fds_[0], stop_fds_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LoopbackThread(const LoopbackThread&) = delete;
  LoopbackThread& operator=(const LoopbackThread&) = delete;

  // Runs `serve` on the thread, unless the socket could not be made; it serves ListenFd() and
  // returns once StopFd() is readable.
  void Start(std::function<void()> serve) {
    if (listen_fd_ >= 0 && stop_fds_[0] >= 0) thread_ = std::thread(std::move(serve));
  }

  int64_t Port() const { return port_; }
  int ListenFd() const { return listen_fd_; }
  int StopFd() const { return stop_fds_[0]; }

 private:
  int64_t port_ = 0;
  int listen_fd_ = -1;
  int stop_fds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tidewell
