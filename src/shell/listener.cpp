#include "shell/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/http_answers.h"
#include "config/logger.h"

namespace {

constexpr std::string_view ListenerFatal = "Web服务器启动失败:";

// A thread per connection, so a slow handler never holds up another request.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string statusText(int status) {
  switch (status) {
    case 404: return "404 page not found";
    case 400: return "400 Bad Request";
    case 413: return "413 Request Entity Too Large";
    case 414: return "414 Request URI Too Long";
    default: return fmt::format("{} error", status);
  }
}

void configure(httplib::Server& server, const RouteTable& routes) {
  // Only SO_REUSEADDR: with the library's default SO_REUSEPORT a second process would share
  // the port without an error.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit it: small JSON answers go out without waiting.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // The page polls every 3 seconds over one connection; the library would close it after five
  // requests and make every fifth poll pay for a new connection and thread.
  server.set_keep_alive_max_count(1000);
  server.new_task_queue = [] { return new ThreadPerConnection; };

  // A page on another site can point its own host name at 127.0.0.1; refuse any request that
  // does not name the loopback.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (IsLoopbackHost(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    WritePlainError(res, 403, "禁止访问");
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

  // The library would replace a body a handler already wrote.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        WritePlainError(res, res.status, statusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    WritePlainError(res, 500, "Internal Server Error");
  });
}

std::string bindErrorText(const char* host, int port, int err) {
  return fmt::format("listen tcp {}:{}: bind: {}", host, port,
                     err ? std::error_code(err, std::generic_category()).message()
                         : std::string("cannot bind"));
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = lower(host);
  auto stripPort = [](std::string_view s, size_t from) -> std::string_view {
    auto colon = s.find(':', from);
    if (colon == std::string_view::npos) return s;
    auto port = s.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return {};
    return s.substr(0, colon);
  };
  std::string_view name;
  if (h.starts_with("[")) {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(h).substr(close + 1);
    if (!rest.empty() && stripPort(rest, 0) != "") return false;
    name = std::string_view(h).substr(0, close + 1);
  } else {
    name = stripPort(h, 0);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

void StartListenerTask(const std::string& portText, const RouteTable& routes) {
  std::thread([portText, &routes] {
    // A configured port beyond 16 bits must not wrap around onto another port.
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
      FatalStop(ListenerFatal, fmt::format("listen tcp :{}: invalid port", portText));
    auto v4 = std::make_shared<httplib::Server>();
    auto v6 = std::make_shared<httplib::Server>();
    configure(*v4, routes);
    configure(*v6, routes);

    errno = 0;
    if (!v4->bind_to_port("127.0.0.1", port)) FatalStop(ListenerFatal, bindErrorText("127.0.0.1", port, errno));
    errno = 0;
    bool haveV6 = v6->bind_to_port("::1", port);
    if (!haveV6) {
      int err = errno;
      // A machine without IPv6 loopback just serves on 127.0.0.1.
      if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) FatalStop(ListenerFatal, bindErrorText("[::1]", port, err));
    }
    if (haveV6) {
      std::thread([v6] {
        if (!v6->listen_after_bind()) FatalStop(ListenerFatal, "accept tcp [::1]: serving ended");
      }).detach();
    }
    if (!v4->listen_after_bind()) FatalStop(ListenerFatal, "accept tcp 127.0.0.1: serving ended");
  }).detach();
}
