#pragma once
// Starting a cpp-httplib server (plain or TLS) of the tests on 127.0.0.1 at a free port, with
// every method of every path going to one handler, served on a thread of the caller's.

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/wait_until.h"

namespace tidewell {

// Binds `server` and starts serving it on `thread`; returns the port once it serves. Throws
// std::runtime_error, naming `what`, when it cannot bind.
template <typename Server, typename Handler>
int ServeOnLoopback(Server& server, std::thread& thread, Handler handler, const std::string& what) {
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
  // listener share the port silently.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_keep_alive_timeout(2);
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(what + ": cannot bind 127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  // A stop asked before listen_after_bind runs would be lost, and the thread never joined.
  if (!WaitUntil([&server] { return server.is_running(); }, std::chrono::seconds(10)))
    throw std::runtime_error(what + ": the server did not start");
  return port;
}

}  // namespace tidewell
