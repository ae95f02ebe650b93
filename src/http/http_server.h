#pragma once
// The listener's server on one listening socket: it accepts connections, admits them (at most
// the slots' bound at once, each on a thread of its own; the rest answered 503 at once) and
// serves each by the connection loop. Stopping shuts every open connection, so that its thread
// ends soon, and waits for the last one.

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "common/error.h"
#include "common/mutex.h"
#include "common/route_table.h"
#include "http/admission.h"
#include "http/connection_limits.h"
#include "http/socket_io.h"

namespace tidewell {

class HttpServer {
 public:
  // `slots` is the bound it shares with another server; without it, its own of
  // limits.max_connections. `routes` must outlive the server.
  HttpServer(const RouteTable& routes, ConnectionLimits limits = {}, ThreadStarter start_thread = StartDetachedThread,
             std::shared_ptr<ConnectionSlots> slots = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the numeric address and port (0: any free one) with a queue of `backlog`
  // connections not yet accepted; the port bound. The error carries the system's code.
  Result<int> Bind(const std::string& address, int port, int backlog = 128);
  // Accepts and serves until Stop; an error when accepting fails for good.
  Result<> Serve();
  bool IsServing() const { return serving_.load(); }
  // Ends Serve and every open connection, and waits for their threads. Safe to call again.
  void Stop() EXCLUDES(open_lock_);

 private:
  void Admit(SocketHandle sock) EXCLUDES(open_lock_);
  void ServeAndClose(SocketHandle sock) EXCLUDES(open_lock_);

  const RouteTable& routes_;
  const ConnectionLimits limits_;
  const ThreadStarter start_thread_;
  const std::shared_ptr<ConnectionSlots> slots_;
  std::string address_;
  int port_ = 0;
  SocketHandle listener_ = kNoSocket;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};
  Mutex open_lock_;
  CondVar all_ended_;
  std::set<SocketHandle> open_ GUARDED_BY(open_lock_);  // connections being served
  size_t running_ GUARDED_BY(open_lock_) = 0;           // their threads, started or about to be
};

}  // namespace tidewell
