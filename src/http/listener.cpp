#include "http/listener.h"

#include <charconv>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/logger.h"

namespace tidewell {

namespace {

constexpr std::string_view kListenerFatal = "Web服务器启动失败:";
constexpr int kListenBacklog = 128;

std::string BindErrorText(const char* host, int port, const Error& err) {
  return fmt::format("listen tcp {}:{}: bind: {}", host, port, err.cause);
}

}  // namespace

void StartListenerTask(const std::string& port_text, const RouteTable& routes) {
  std::thread([port_text, &routes] {
    // A configured port beyond 16 bits must not wrap around onto another port.
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
      FatalStop(kListenerFatal, fmt::format("listen tcp :{}: invalid port", port_text));
    // One bound over both addresses.
    auto slots = std::make_shared<ConnectionSlots>(ConnectionLimits{}.max_connections);
    auto v4 = std::make_shared<HttpServer>(routes, ConnectionLimits{}, StartDetachedThread, slots);
    auto v6 = std::make_shared<HttpServer>(routes, ConnectionLimits{}, StartDetachedThread, slots);

    if (auto bound = v4->Bind("127.0.0.1", port, kListenBacklog); !bound)
      FatalStop(kListenerFatal, BindErrorText("127.0.0.1", port, bound.error()));
    auto bound_v6 = v6->Bind("::1", port, kListenBacklog);
    // A machine without IPv6 loopback just serves on 127.0.0.1.
    if (!bound_v6 && !IsAddressUnavailable(bound_v6.error().os_code))
      FatalStop(kListenerFatal, BindErrorText("[::1]", port, bound_v6.error()));
    if (bound_v6) {
      std::thread([v6] {
        if (auto served = v6->Serve(); !served) FatalStop(kListenerFatal, "accept tcp [::1]: " + served.error().cause);
      }).detach();
    }
    if (auto served = v4->Serve(); !served) FatalStop(kListenerFatal, "accept tcp 127.0.0.1: " + served.error().cause);
  }).detach();
}

}  // namespace tidewell
