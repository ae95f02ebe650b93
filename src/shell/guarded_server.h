#pragma once
// The HTTP server of the listener: cpp-httplib's request handling on connections it serves
// under limits of its own. Every request must arrive whole (headers and body) within a read
// time-out counted from its first byte, its header block has a size and a line limit, and a
// connection whose thread cannot be started is answered 503 and closed instead of bringing
// the process down.
//
// Every request has one reading only. Its header lines and the framing of its body are checked
// as the bytes pass: a header line without a colon or with blanks before it, a second Host,
// Origin, Content-Length or Transfer-Encoding, a Content-Length that is not plain digits, a
// Content-Length beside a Transfer-Encoding, a Transfer-Encoding other than "chunked", or a
// chunk size that is not plain hexadecimal, and reading stops at once (ReadStop::kBrokenFraming).
// The library is never handed a byte past the end of the current request, so a body it leaves
// unread (a GET's) can never be taken for the next request: such a connection is closed after
// its answer instead.
//
// How this leans on cpp-httplib's internals is kept in guarded_server.cpp alone.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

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
  // Everything after the header block as it arrives, framing included, for a request whose
  // handlers set no lower limit (GuardedServer::LimitBodyTo).
  size_t max_body_bytes = 512 * 1024;
  // The page polls every 3 seconds over one connection; a low count would make every few
  // polls pay for a new connection and thread.
  size_t max_requests_per_connection = 1000;
};

// Runs `task` on a new thread; false when no thread could be started (the task has not run).
using ThreadStarter = std::function<bool(const std::function<void()>& task)>;
bool StartDetachedThread(const std::function<void()>& task);

// Why the server stopped reading the current request, if it did.
enum class ReadStop {
  kNone,
  kHeaderLimit,    // the header block grew past its size or line limit
  kBodyLimit,      // the body grew past its limit
  kTimedOut,       // the request did not arrive whole in time
  kBrokenFraming,  // a header line or the body's framing allows more than one reading
};

class GuardedServer : public httplib::Server {
 public:
  static std::unique_ptr<GuardedServer> New(ConnectionLimits limits = {},
                                            ThreadStarter start_thread = StartDetachedThread);

  // The kernel's queue of connections not yet accepted; the library's own is 5.
  void RaiseListenBacklog(int backlog);

  // Runs on the connection's thread once a request's request line and headers have been read
  // and checked, before any of the server's handlers (the 100-continue one included) sees it.
  void OnRequestStart(std::function<void(const httplib::Request&)> handler);

  // True when the library reads the request's body before its route handler runs: POST, PUT
  // and PATCH, and DELETE when it announces a Content-Length. Other requests reach their
  // handler with their body, if any, still unread.
  static bool ReadsBodyOf(const httplib::Request& req);

  // The following are called from a handler on the connection's thread and concern the
  // request it is handling.

  // The connection is closed once the current answer is written.
  static void CloseAfterThisAnswer();
  // True when it will be: asked for above, or the request's bytes were not all read (a refusal
  // before its body, a body the library does not read), so no next request can follow.
  static bool ClosingAfterThisAnswer();
  // The most the current request's body may take as it arrives, framing included; beyond it
  // reading stops with ReadStop::kBodyLimit.
  static void LimitBodyTo(size_t bytes);
  static ReadStop ReadingStopped();

 protected:
  GuardedServer() = default;

  std::function<void(httplib::Request&)> request_start_;
};
