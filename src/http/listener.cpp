#include "http/listener.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "http/library_answers.h"
#include "common/logger.h"
#include "http/socket_io.h"
#include "http/status_texts.h"

namespace {

constexpr std::string_view kListenerFatal = "Web服务器启动失败:";
constexpr int kListenBacklog = 128;

// Each request's way through the listener: its route, the guard, the route's handler.
class ListenerHandling final : public RequestHandling {
 public:
  explicit ListenerHandling(const RouteTable& routes) : routes_(routes) {}

  void Route(Connection& conn, const httplib::Request& req) override {
    conn.SetRoute(req.path, routes_.Find(req.path));
  }

  bool Refuse(const Connection& conn, const httplib::Request&, httplib::Response& res) override {
    auto refusal = CheckRequest(conn);
    if (!refusal) return false;
    RouteAnswer answer;
    WritePlainError(answer, refusal->status, refusal->message);
    WriteAnswer(std::move(answer), res);
    return true;
  }

  void Answer(const Connection& conn, const httplib::Request& req, httplib::Response& res) override {
    RouteAnswer answer;
    if (conn.Route()) {
      conn.Route()->handler(ToHttpRequest(req), answer);
    } else {
      WritePlainError(answer, 404, kNotFoundText);
    }
    WriteAnswer(std::move(answer), res);
  }

  void Decorate(httplib::Response& res) const override {
    // The pages may not be framed by another site's page.
    if (res.get_header_value("Content-Type").starts_with("text/html")) {
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    }
  }

  std::string RefusalText(int status) const override { return ::RefusalText(status); }

 private:
  const RouteTable& routes_;
};

std::string BindErrorText(const char* host, int port, int err) {
  return fmt::format("listen tcp {}:{}: bind: {}", host, port, err ? SocketErrorText(err) : std::string("cannot bind"));
}

}  // namespace

std::unique_ptr<GuardedServer> NewListenerServer(const RouteTable& routes, ConnectionLimits limits,
                                                 ThreadStarter start_thread, std::shared_ptr<ConnectionSlots> slots) {
  auto server =
      GuardedServer::New(std::make_shared<ListenerHandling>(routes), limits, std::move(start_thread), std::move(slots));
  // Not the library's default options: those share the port with another process silently.
  server->set_socket_options(SetListenerOptions);
  // The library weighs an announced length against this; the server weighs every body as it
  // arrives against its route's limit.
  server->set_payload_max_length(routes.LargestBody());
  return server;
}

void StartListenerTask(const std::string& port_text, const RouteTable& routes) {
  std::thread([port_text, &routes] {
    // A configured port beyond 16 bits must not wrap around onto another port.
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
      FatalStop(kListenerFatal, fmt::format("listen tcp :{}: invalid port", port_text));
    // One bound over both addresses.
    auto slots = std::make_shared<ConnectionSlots>(ConnectionLimits{}.max_connections);
    std::shared_ptr<GuardedServer> v4 = NewListenerServer(routes, {}, StartDetachedThread, slots);
    std::shared_ptr<GuardedServer> v6 = NewListenerServer(routes, {}, StartDetachedThread, slots);

    ClearSocketError();
    if (!v4->bind_to_port("127.0.0.1", port))
      FatalStop(kListenerFatal, BindErrorText("127.0.0.1", port, LastSocketError()));
    v4->RaiseListenBacklog(kListenBacklog);
    ClearSocketError();
    bool have_v6 = v6->bind_to_port("::1", port);
    if (!have_v6) {
      int err = LastSocketError();
      // A machine without IPv6 loopback just serves on 127.0.0.1.
      if (!IsAddressUnavailable(err)) FatalStop(kListenerFatal, BindErrorText("[::1]", port, err));
    }
    if (have_v6) {
      v6->RaiseListenBacklog(kListenBacklog);
      std::thread([v6] {
        if (!v6->listen_after_bind()) FatalStop(kListenerFatal, "accept tcp [::1]: serving ended");
      }).detach();
    }
    if (!v4->listen_after_bind()) FatalStop(kListenerFatal, "accept tcp 127.0.0.1: serving ended");
  }).detach();
}
