#pragma once
// The HTTP server of the listener: cpp-httplib's request handling on connections it serves
// under limits of its own. Every request must arrive whole (headers and body) within a read
// time-out counted from its first byte, its header block has a size and a line limit, and a
// connection whose thread cannot be started is answered 503 and closed instead of bringing
// the process down.

#include <chrono>
#include <cstddef>
#include <functional>

#include <httplib.h>

struct ConnectionLimits {
  // From the first byte of a request until its last one has arrived; a sender that trickles
  // its headers or body is cut off after this.
  std::chrono::milliseconds request_read_timeout{std::chrono::seconds(10)};
  // How long an open connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  size_t max_header_bytes = 32 * 1024;  // request line and headers together
  size_t max_header_lines = 100;        // request line and header lines
  // Everything after the header block, framing included: a chunked body's size lines are
  // read whole before the library can weigh the chunk.
  size_t max_body_bytes = 512 * 1024;
  // The page polls every 3 seconds over one connection; a low count would make every few
  // polls pay for a new connection and thread.
  size_t max_requests_per_connection = 1000;
};

// Runs `task` on a new thread; false when no thread could be started (the task has not run).
using ThreadStarter = std::function<bool(const std::function<void()>& task)>;
bool StartDetachedThread(const std::function<void()>& task);

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits = {}, ThreadStarter start_thread = StartDetachedThread);

  // The kernel's queue of connections not yet accepted; the library's own is 5.
  void RaiseListenBacklog(int backlog);

  // Called from a handler on the connection's thread: the connection is closed once the
  // current answer is written (a refusal that left the request's body unread).
  static void CloseAfterThisAnswer();
  // True on a connection's thread while its current request broke the header limits.
  static bool HeaderLimitHit();
  // True on a connection's thread while its current request's body broke the limit.
  static bool BodyLimitHit();
  // True on a connection's thread while its current request did not arrive in time.
  static bool ReadTimedOut();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void RefuseBusy(socket_t sock);

  ConnectionLimits limits_;
};
