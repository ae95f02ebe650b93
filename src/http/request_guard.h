#pragma once
// What the listener refuses before a request's body is read or any handler runs: a Host that
// is not this machine's loopback, a request to the API sent by a page of another site, a
// method a route does not take, a body larger than the route takes, and a body of another type
// than the JSON a route takes.

#include <optional>
#include <string>
#include <string_view>

#include "common/http_message.h"
#include "http/connection.h"

namespace tidewell {

// True when a Host header names this machine's loopback (127.0.0.1, localhost, [::1]), with
// or without a port.
bool IsLoopbackHostHeader(std::string_view host);

struct Refusal {
  int status;
  std::string message;
};

inline constexpr std::string_view kForbiddenText = "禁止访问";
inline constexpr std::string_view kMethodNotAllowedText = "Method not allowed";
inline constexpr std::string_view kBodyTooLargeText = "请求体过大";
inline constexpr std::string_view kNotJsonText = "请求内容类型必须是 application/json";
inline constexpr std::string_view kHeadersTooLargeText = "请求头过大";
inline constexpr std::string_view kReadTimeoutText = "请求超时";
inline constexpr std::string_view kBusyText = "服务繁忙";

// The refusal for the connection's current request, whose head has arrived and whose route has
// been looked up, or nothing when it may go on to its route. Browsers say where a request comes
// from (Sec-Fetch-Site, Origin); requests that say nothing (the window's own page loads, curl)
// go through. An Origin that is not this listener's own, or a Sec-Fetch-Site other than
// "same-origin" or "none", is another site's; an empty or repeated one never gets this far
// (request_head.h).
std::optional<Refusal> CheckRequest(const Connection& conn);

// What a page (text/html) may load: its own inline script and style, and otherwise only what
// this program serves (the chart library, the API, the event stream); nothing from elsewhere,
// no plugin, no <base>, no form posted anywhere, and no framing by any page.
inline constexpr std::string_view kPageContentPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What every answer gets on its way out: a page gets kPageContentPolicy, and X-Frame-Options
// for a view that knows no frame-ancestors.
void AddPageProtection(RouteAnswer& answer);

}  // namespace tidewell
