#pragma once
// The HTTP server of the listener: cpp-httplib's request handling on connections it serves
// under limits of its own.
//
// Connections: at most ConnectionLimits::max_connections are open at once over all the servers
// that share one ConnectionSlots (the listener's two, on 127.0.0.1 and ::1). Each open
// connection has a thread of its own until it closes, and no other: a connection past the
// bound, or one whose thread cannot be started, is answered 503 by the accepting thread without
// waiting on its peer and closed.
//
// Requests: every request must arrive whole (head and body) within a read time-out counted from
// its first byte. Its head is read whole and checked by HTTP/1.1's rules (request_head.h)
// before the library sees a byte of it; a head that breaks them is answered here (400, 414,
// 431, 501, 505, or 408 when it does not arrive in time) and the connection closed. The body is
// followed as the library reads it: a chunk size that is not plain hexadecimal, a chunk that
// does not end where its size says, trailer fields, or a body past its limit, and reading
// stops at once. The library is never handed a byte past the end of the current request, so a
// body it leaves unread (a GET's) can never be taken for the next request: such a connection is
// closed after its answer instead.
//
// How this leans on cpp-httplib's internals is kept in guarded_server.cpp alone.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "http/connection.h"

struct ConnectionLimits {
  // From the first byte of a request until its last one has arrived; a sender that trickles
  // its headers or body is cut off after this.
  std::chrono::milliseconds request_read_timeout{std::chrono::seconds(10)};
  // How long an open connection may wait for its next request (or its first).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  size_t max_header_bytes = 32 * 1024;  // request line and headers together
  size_t max_header_lines = 100;        // request line and header lines
  size_t max_line_bytes = 8 * 1024;     // one line of the head, its CRLF included
  // Everything after the header block as it arrives, framing included, for a request whose
  // route sets no lower limit.
  size_t max_body_bytes = 512 * 1024;
  // The page polls every 3 seconds over one connection; a low count would make every few
  // polls pay for a new connection and thread.
  size_t max_requests_per_connection = 1000;
  // Open connections, each with its thread. The panel needs a handful; a local program that
  // opens thousands must not turn them into thousands of threads.
  size_t max_connections = 100;
};

// Runs `task` on a new thread; false when no thread could be started (the task has not run).
using ThreadStarter = std::function<bool(const std::function<void()>& task)>;
bool StartDetachedThread(const std::function<void()>& task);

// The bound on open connections, shared by the servers of one listener.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t bound) : bound_(bound) {}
  // Takes a slot for a new connection; false when all are taken.
  bool TryTake() {
    size_t used = used_.load();
    do {
      if (used >= bound_) return false;
    } while (!used_.compare_exchange_weak(used, used + 1));
    return true;
  }
  void Give() { used_.fetch_sub(1); }
  size_t InUse() const { return used_.load(); }

 private:
  const size_t bound_;
  std::atomic<size_t> used_{0};
};

// What the listener does with a request. Every step runs on the connection's thread and gets
// the connection, whose current request it is.
class RequestHandling {
 public:
  virtual ~RequestHandling() = default;
  // The head has been read and checked, and the library has parsed it into `req`: find what
  // answers it (Connection::SetRoute).
  virtual void Route(Connection& conn, const httplib::Request& req) = 0;
  // Before the body is read (and before a client waiting for "100 Continue" sends it): true
  // when `res` now holds a refusal, which is the answer; the body is then never read.
  virtual bool Refuse(const Connection& conn, const httplib::Request& req, httplib::Response& res) = 0;
  // The request has been read whole, its body too when it has one the library reads.
  virtual void Answer(const Connection& conn, const httplib::Request& req, httplib::Response& res) = 0;
  // Every answer, a refusal or not, just before it is written.
  virtual void Decorate(httplib::Response& res) const = 0;
  // The text of a refusal made by the server or the library rather than by a step above.
  virtual std::string RefusalText(int status) const = 0;
};

class GuardedServer : public httplib::Server {
 public:
  // `slots` is shared with the listener's other server; without it the server has its own,
  // of limits.max_connections.
  static std::unique_ptr<GuardedServer> New(std::shared_ptr<RequestHandling> handling, ConnectionLimits limits = {},
                                            ThreadStarter start_thread = StartDetachedThread,
                                            std::shared_ptr<ConnectionSlots> slots = nullptr);

  // The kernel's queue of connections not yet accepted; the library's own is 5.
  void RaiseListenBacklog(int backlog);

  // True when the library reads the request's body before its route handler runs: POST, PUT
  // and PATCH, and DELETE when it announces a Content-Length. Other requests reach their
  // handler with their body, if any, still unread.
  static bool ReadsBodyOf(const httplib::Request& req);

 protected:
  GuardedServer() = default;
};
