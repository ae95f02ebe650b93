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

// A route that takes JSON only says so in its refusal; every other refusal has its status's
// text (status_texts.h).
inline constexpr std::string_view kNotJsonText = "请求内容类型必须是 application/json";

// The refusal for the connection's current request, whose head has arrived and whose route has
// been looked up, or nothing when it may go on to its route. Browsers say where a request comes
// from (Sec-Fetch-Site, Origin); requests that say nothing (the window's own page loads, curl)
// go through. An Origin that is not this listener's own, or a Sec-Fetch-Site other than
// "same-origin" or "none", is another site's; an empty or repeated one never gets this far
// (request_head.h).
std::optional<Refusal> CheckRequest(const Connection& conn);

}  // namespace tidewell
