#pragma once
// The listener's server on one listening socket: it accepts connections, admits them (at most
// the slots' bound at once, each on a thread of its own; the rest answered 503 at once) and
// serves each by the connection loop. The server owns the connections' threads: each one that
// ends is joined by the next admission, and stopping shuts every open connection, so that its
// thread ends soon, and joins them all.

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/mutex.h"
#include "common/route_table.h"
#include "http/admission.h"
#include "http/connection_limits.h"
#include "http/request_reader.h"
#include "http/socket_io.h"

namespace tidewell {

class HttpServer {
 public:
  // `slots` is the bound it shares with another server; without it, its own of
  // limits.max_connections. `routes` must outlive the server.
  HttpServer(const RouteTable& routes, ConnectionLimits limits = {}, ThreadStarter start_thread = StartThread,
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
  // Ends Serve and every open connection, and joins their threads. Safe to call again; the
  // destructor does.
  void Stop() EXCLUDES(open_lock_);

 private:
  // A connection being served, or one whose thread is on its way out.
  struct ConnectionThread {
    OwnedSocket sock;
    std::thread thread;
  };
  using Connections = std::list<ConnectionThread>;

  void Admit(OwnedSocket sock) EXCLUDES(open_lock_);
  void ServeAndClose(Connections::iterator connection) EXCLUDES(open_lock_);
  // Joins the threads of connections that have ended.
  void JoinEnded() REQUIRES(open_lock_);

  const RouteTable& routes_;
  const ConnectionLimits limits_;
  const ThreadStarter start_thread_;
  const std::shared_ptr<ConnectionSlots> slots_;
  std::string address_;
  int port_ = 0;
  OwnedSocket listener_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};
  // Raised by Stop: wakes every connection's wait at once (socket_io.h).
  const OwnedSocket wake_ = OpenWakeSocket();
  const ConnectionStop stop_{stopping_, wake_.Get()};
  Mutex open_lock_;
  CondVar all_ended_;
  Connections open_ GUARDED_BY(open_lock_);   // being served, each by its thread
  Connections ended_ GUARDED_BY(open_lock_);  // served and closed, their threads returning
};

}  // namespace tidewell
