#pragma once
// The local HTTP listener: loopback only (127.0.0.1 and ::1), a bounded number of connections
// with a thread each, every request checked (request_guard.h) and then dispatched through the
// route table.

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "common/route_table.h"
#include "http/http_server.h"

namespace tidewell {

// What a failure of the listener is prefixed with, on standard error and in app.log.
inline constexpr std::string_view kListenerFailure = "Web服务器启动失败:";

// The listener serving: each address accepts on a thread this object owns. Dropped (or
// stopped), it stops accepting, ends every open connection, closes its sockets and joins its
// threads; the port is free afterwards. The owner keeps it as long as the program serves.
class ServingListener {
 public:
  ServingListener(ServingListener&&) = default;
  ServingListener& operator=(ServingListener&& other) noexcept;
  ServingListener(const ServingListener&) = delete;
  ServingListener& operator=(const ServingListener&) = delete;
  ~ServingListener() { Stop(); }

  // Safe to call again.
  void Stop();

 private:
  friend class BoundListener;
  struct Accepting {
    std::unique_ptr<HttpServer> server;
    std::thread thread;  // runs the server's Serve
  };
  explicit ServingListener(std::vector<Accepting> accepting) : accepting_(std::move(accepting)) {}

  std::vector<Accepting> accepting_;
};

// Both loopback addresses bound on one port and sharing one bound on connections, not yet
// accepting. Connections that arrive meanwhile wait in the sockets' queues. Dropped unserved,
// it closes its sockets.
class BoundListener {
 public:
  BoundListener(BoundListener&&) = default;
  BoundListener& operator=(BoundListener&&) = default;
  BoundListener(const BoundListener&) = delete;
  BoundListener& operator=(const BoundListener&) = delete;

  // Accepts and serves until the returned object is dropped. Accepting that fails for good is
  // a fatal stop, written to `logger` (when given) as an ERROR line first.
  [[nodiscard]] ServingListener Serve(std::shared_ptr<Logger> logger) &&;

 private:
  friend Result<BoundListener> BindListener(const std::string& port, const RouteTable& routes);
  BoundListener(std::unique_ptr<HttpServer> v4, std::unique_ptr<HttpServer> v6)
      : v4_(std::move(v4)), v6_(std::move(v6)) {}

  std::unique_ptr<HttpServer> v4_;
  std::unique_ptr<HttpServer> v6_;  // null on a machine without IPv6 loopback
};

// Binds 127.0.0.1 and ::1 on `port` (decimal text). The error's message is the reason as the
// log and standard error show it: "listen tcp :PORT: invalid port" for a port outside 1–65535,
// "listen tcp 127.0.0.1:PORT: bind: …" or "listen tcp [::1]:PORT: bind: …" with the system's
// words. A machine without IPv6 loopback is served on 127.0.0.1 alone. `routes` must outlive
// the listener.
Result<BoundListener> BindListener(const std::string& port, const RouteTable& routes);

// BindListener and Serve for a program without a start of its own to report a failure through
// (the benchmarks): a failure to bind is a fatal stop as well.
[[nodiscard]] ServingListener StartListenerTask(const std::string& port, const RouteTable& routes);

}  // namespace tidewell
