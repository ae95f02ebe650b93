#pragma once
// A real listener on an ephemeral loopback port, on a thread of its own, for tests that talk to
// it in raw bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "support/raw_socket.h"

namespace tidewell {

class ListeningServer {
 public:
  explicit ListeningServer(RouteTable routes, ConnectionLimits limits = {}, ThreadStarter starter = StartThread)
      : routes_(std::move(routes)), server_(std::make_unique<HttpServer>(routes_, limits, std::move(starter))) {
    // As the listener's own queue: a burst of connections must not wait for the accepting thread.
    auto bound = server_->Bind("127.0.0.1", 0, 128);
    if (!bound) {
      std::fprintf(stderr, "listening server: %s\n", bound.error().Message().c_str());
      std::abort();
    }
    port_ = *bound;
    // Connections wait in the bound socket's queue until Serve takes them, and a Stop that comes
    // before Serve ends it at once: nothing to wait for here.
    thread_ = std::thread([this] { (void)server_->Serve(); });  // serving ends when the test stops it
  }
  ~ListeningServer() {
    server_->Stop();
    thread_.join();
  }
  ListeningServer(const ListeningServer&) = delete;
  ListeningServer& operator=(const ListeningServer&) = delete;

  int Port() const { return port_; }

  // Sends `bytes` on a new connection and returns all that comes back until the server closes
  // the connection ("" when nothing accepts it); sends and receives give up after `limit`.
  std::string Exchange(const std::string& bytes, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    int fd = ConnectLoopback(port_, limit);
    if (fd < 0) return "";
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply = ReadUntilClosed(fd);
    ::close(fd);
    return reply;
  }

 private:
  // The server's handlers refer to the table: it lives as long as the server.
  const RouteTable routes_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tidewell
