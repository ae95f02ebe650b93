#include "http/listener.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

namespace tidewell {

namespace {

constexpr int kListenBacklog = 128;

Error BindError(const char* host, int port, const Error& err) {
  return Error{"", fmt::format("listen tcp {}:{}: bind: {}", host, port, err.cause), err.os_code, err.kind};
}

}  // namespace

Result<BoundListener> BindListener(const std::string& port_text, const RouteTable& routes) {
  // A configured port beyond 16 bits must not wrap around onto another port.
  int port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
    return std::unexpected(MakeError(fmt::format("listen tcp :{}: invalid port", port_text), ErrorKind::kInvalidInput));
  // One bound over both addresses.
  auto slots = std::make_shared<ConnectionSlots>(ConnectionLimits{}.max_connections);
  auto v4 = std::make_unique<HttpServer>(routes, ConnectionLimits{}, StartThread, slots);
  auto v6 = std::make_unique<HttpServer>(routes, ConnectionLimits{}, StartThread, slots);

  if (auto bound = v4->Bind("127.0.0.1", port, kListenBacklog); !bound)
    return std::unexpected(BindError("127.0.0.1", port, bound.error()));
  auto bound_v6 = v6->Bind("::1", port, kListenBacklog);
  if (!bound_v6) {
    // A machine without IPv6 loopback just serves on 127.0.0.1.
    if (!IsAddressUnavailable(bound_v6.error().os_code))
      return std::unexpected(BindError("[::1]", port, bound_v6.error()));
    v6.reset();
  }
  return BoundListener(std::move(v4), std::move(v6));
}

ServingListener BoundListener::Serve(std::shared_ptr<Logger> logger) && {
  std::vector<ServingListener::Accepting> accepting;
  // A failure of accepting for good ends the process from the serving thread: nothing could
  // serve the program's pages any more.
  auto serve_on_thread = [&](std::unique_ptr<HttpServer> server, std::string accept_text) {
    HttpServer* serving = server.get();
    std::thread thread([serving, accept_text = std::move(accept_text), logger] {
      if (auto served = serving->Serve(); !served) {
        const std::string text = accept_text + served.error().cause;
        if (logger) logger->LogError(kListenerFailure, text);
        FatalStop(kListenerFailure, text);
      }
    });
    accepting.push_back({std::move(server), std::move(thread)});
  };
  if (v6_) serve_on_thread(std::move(v6_), "accept tcp [::1]: ");
  serve_on_thread(std::move(v4_), "accept tcp 127.0.0.1: ");
  return ServingListener(std::move(accepting));
}

ServingListener& ServingListener::operator=(ServingListener&& other) noexcept {
  if (this != &other) {
    Stop();
    accepting_ = std::move(other.accepting_);
  }
  return *this;
}

void ServingListener::Stop() {
  // Every server told first, so that neither address takes a connection while the other stops.
  for (Accepting& served : accepting_) served.server->Stop();
  for (Accepting& served : accepting_) served.thread.join();
  // Destroyed after their accepting threads: each closes its listening socket and joins any
  // connection admitted while it stopped.
  accepting_.clear();
}

ServingListener StartListenerTask(const std::string& port, const RouteTable& routes) {
  auto listener = BindListener(port, routes);
  if (!listener) FatalStop(kListenerFailure, listener.error().Message());
  return std::move(*listener).Serve(nullptr);
}

}  // namespace tidewell
