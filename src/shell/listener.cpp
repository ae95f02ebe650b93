#include "shell/listener.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/http_answers.h"
#include "common/logger.h"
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

// The route of the request this connection's thread is serving, found once as its headers are
// complete. Each connection is served by one thread, one request at a time.
thread_local const RouteTable::Route* request_route = nullptr;

RoutePolicy PolicyOf(const RouteTable::Route* route) { return route ? route->policy : RoutePolicy{}; }

void Answer(const RouteTable::Route* route, const httplib::Request& req, httplib::Response& res) {
  if (route) {
    route->handler(req, res);
  } else {
    WritePlainError(res, 404, "404 page not found");
  }
}

// The methods the route table answers; the library answers 400 to any other.
bool IsServedMethod(const std::string& method) {
  for (const char* served : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (method == served) return true;
  return false;
}

void Configure(GuardedServer& server, const RouteTable& routes) {
  // Not the library's default options: those share the port with another process silently.
  server.set_socket_options(SetListenerOptions);
  // The library weighs an announced length against this; the server weighs every body as it
  // arrives against its route's limit (LimitBodyTo below).
  server.set_payload_max_length(routes.LargestBody());

  server.OnRequestStart([&routes](const httplib::Request& req) { request_route = routes.Find(req.path); });

  // A client that waits for "100 Continue" before sending a large body is refused before it
  // sends any of it.
  server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
    if (auto refusal = CheckRequest(req, PolicyOf(request_route))) {
      GuardedServer::CloseAfterThisAnswer();
      WritePlainError(res, refusal->status, refusal->message);
      return refusal->status;
    }
    return 100;
  });
  // Every request comes here before its body is read. One the library reads no body for is
  // answered here; one with a body goes on to the catch-all handler below once it is read.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const RouteTable::Route* route = request_route;
    if (auto refusal = CheckRequest(req, PolicyOf(route))) {
      // A body left unread ends the connection with this answer (GuardedServer).
      WritePlainError(res, refusal->status, refusal->message);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (GuardedServer::ReadsBodyOf(req)) {
      GuardedServer::LimitBodyTo(PolicyOf(route).max_body_bytes);
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (!IsServedMethod(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    // A body sent with a GET is never read: the connection ends with this answer, so those
    // bytes cannot be taken for a next request.
    Answer(route, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto answer_with_body = [](const httplib::Request& req, httplib::Response& res) { Answer(request_route, req, res); };
  const std::string any = ".*";
  server.Post(any, answer_with_body);
  server.Put(any, answer_with_body);
  server.Patch(any, answer_with_body);
  server.Delete(any, answer_with_body);

  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // The pages may not be framed by another site's page.
    if (res.get_header_value("Content-Type").starts_with("text/html")) {
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    }
    // The peer learns that the connection ends with this answer.
    if (GuardedServer::ClosingAfterThisAnswer() && res.get_header_value("Connection") != "close") {
      res.headers.erase("Keep-Alive");
      res.set_header("Connection", "close");
    }
  });

  // The library would replace a body a handler already wrote.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // A request the library could not read to the end leaves the connection unusable.
        if (res.status == 400 || res.status == 413 || res.status == 414) GuardedServer::CloseAfterThisAnswer();
        // The library answers 400 to whatever made reading stop; the server knows why.
        if (res.status == 400) {
          switch (GuardedServer::ReadingStopped()) {
            case ReadStop::kHeaderLimit: res.status = 431; break;
            case ReadStop::kBodyLimit: res.status = 413; break;
            case ReadStop::kTimedOut: res.status = 408; break;
            case ReadStop::kBrokenFraming:
            case ReadStop::kNone: break;
          }
        }
        WritePlainError(res, res.status, StatusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    WritePlainError(res, 500, "Internal Server Error");
  });
}

// An `err` of 0 means the bind failed without a socket error, hence the generic text.
std::string BindErrorText(const char* host, int port, int err) {
  return fmt::format("listen tcp {}:{}: bind: {}", host, port,
                     err ? SocketErrorText(err) : std::string("cannot bind"));
}

}  // namespace

std::unique_ptr<GuardedServer> NewListenerServer(const RouteTable& routes, ConnectionLimits limits,
                                                 ThreadStarter start_thread) {
  auto server = GuardedServer::New(limits, std::move(start_thread));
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
