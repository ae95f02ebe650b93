#include "shell/listener.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/http_answers.h"
#include "config/logger.h"
#include "shell/socket_io.h"

namespace {

constexpr std::string_view kListenerFatal = "Web服务器启动失败:";
constexpr int kListenBacklog = 128;

std::string StatusText(int status) {
  switch (status) {
    case 404: return "404 page not found";
    case 400: return "400 Bad Request";
    case 408: return std::string(kReadTimeoutText);
    case 431: return std::string(kHeadersTooLargeText);
    case 403: return std::string(kForbiddenText);
    case 405: return std::string(kMethodNotAllowedText);
    case 413: return std::string(kBodyTooLargeText);
    case 414: return "414 Request URI Too Long";
    default: return fmt::format("{} error", status);
  }
}

// A request that still has a body on the way: refusing it leaves that body unread, so the
// connection cannot carry another request.
bool BodyFollows(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

void Configure(GuardedServer& server, const RouteTable& routes) {
  // Not the library's default options: those share the port with another process silently.
  server.set_socket_options(SetListenerOptions);
  // Chunked bodies have no announced length: the library stops reading them here.
  server.set_payload_max_length(routes.LargestBody());

  // A client that waits for "100 Continue" before sending a large body is refused before it
  // sends any of it.
  server.set_expect_100_continue_handler([&routes](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = CheckRequest(req, routes.PolicyFor(req.path))) {
      GuardedServer::CloseAfterThisAnswer();
      WritePlainError(res, refusal->status, refusal->message);
      return refusal->status;
    }
    return 100;
  });
  server.set_pre_routing_handler([&routes](const httplib::Request& req, httplib::Response& res) {
    auto refusal = CheckRequest(req, routes.PolicyFor(req.path));
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    if (BodyFollows(req)) GuardedServer::CloseAfterThisAnswer();
    WritePlainError(res, refusal->status, refusal->message);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto dispatch = [&routes](const httplib::Request& req, httplib::Response& res) {
    if (!routes.Dispatch(req, res)) WritePlainError(res, 404, "404 page not found");
  };
  const std::string any = ".*";
  server.Get(any, dispatch);
  server.Post(any, dispatch);
  server.Put(any, dispatch);
  server.Patch(any, dispatch);
  server.Delete(any, dispatch);
  server.Options(any, dispatch);

  // The pages may not be framed by another site's page.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.get_header_value("Content-Type").starts_with("text/html")) {
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    }
  });

  // The library would replace a body a handler already wrote.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // A request the library could not read to the end leaves the connection unusable.
        if (res.status == 400 || res.status == 413 || res.status == 414) GuardedServer::CloseAfterThisAnswer();
        if (res.status == 400 && GuardedServer::HeaderLimitHit()) res.status = 431;
        if (res.status == 400 && GuardedServer::BodyLimitHit()) res.status = 413;
        if (res.status == 400 && GuardedServer::ReadTimedOut()) res.status = 408;
        WritePlainError(res, res.status, StatusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    WritePlainError(res, 500, "Internal Server Error");
  });
}

std::string BindErrorText(const char* host, int port, int err) {
  return fmt::format("listen tcp {}:{}: bind: {}", host, port,
                     err ? SocketErrorText(err) : std::string("cannot bind"));
}

}  // namespace

std::unique_ptr<GuardedServer> NewListenerServer(const RouteTable& routes, ConnectionLimits limits,
                                                 ThreadStarter start_thread) {
  // Room for the largest body a route takes in small chunks with their size lines.
  limits.max_body_bytes = std::max(limits.max_body_bytes, 8 * routes.LargestBody());
  auto server = std::make_unique<GuardedServer>(limits, std::move(start_thread));
  Configure(*server, routes);
  return server;
}

void StartListenerTask(const std::string& port_text, const RouteTable& routes) {
  std::thread([port_text, &routes] {
    // A configured port beyond 16 bits must not wrap around onto another port.
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
      FatalStop(kListenerFatal, fmt::format("listen tcp :{}: invalid port", port_text));
    std::shared_ptr<GuardedServer> v4 = NewListenerServer(routes);
    std::shared_ptr<GuardedServer> v6 = NewListenerServer(routes);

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
