#include "http/request_guard.h"

#include <string>

#include "common/text.h"
#include "http/status_texts.h"

namespace tidewell {

namespace {

// An Origin is ours when it is the loopback origin of the port the request came in on.
bool IsOwnOrigin(std::string_view origin, int local_port) {
  const std::string port = std::to_string(local_port);
  for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
    if (origin == std::string("http://") + host + ":" + port) return true;
  return false;
}

bool SentByOtherSite(const RequestHead& head, int local_port) {
  if (head.fetch_site) {
    const std::string site = ToLowerAscii(*head.fetch_site);
    if (site != "same-origin" && site != "none") return true;
  }
  return head.origin && !IsOwnOrigin(*head.origin, local_port);
}

// True when the head declares its body application/json, with any parameters ("; charset=utf-8").
bool DeclaresJson(const RequestHead& head) {
  for (const auto& [name, value] : head.fields) {
    if (!EqualsIgnoringAsciiCase(name, "Content-Type")) continue;
    // Content-Type comes at most once (request_head.h), so the first is the one.
    const std::string_view type = TrimBlanks(std::string_view(value).substr(0, value.find(';')));
    return EqualsIgnoringAsciiCase(type, "application/json");
  }
  return false;
}

}  // namespace

bool IsLoopbackHostHeader(std::string_view host) {
  std::string h = ToLowerAscii(host);
  auto strip_port = [](std::string_view s, size_t from) -> std::string_view {
    auto colon = s.find(':', from);
    if (colon == std::string_view::npos) return s;
    auto port = s.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
    return s.substr(0, colon);
  };
  std::string_view name;
  if (h.starts_with("[")) {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(h).substr(close + 1);
    if (!rest.empty() && strip_port(rest, 0) != "") return false;
    name = std::string_view(h).substr(0, close + 1);
  } else {
    name = strip_port(h, 0);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

std::optional<Refusal> CheckRequest(const Connection& conn) {
  const RequestHead& head = conn.Head();
  const RoutePolicy policy = conn.Route() ? conn.Route()->policy : RoutePolicy{};
  // A page on another site can point its own host name at 127.0.0.1.
  if (!IsLoopbackHostHeader(head.host.value_or(""))) return Refusal{403, RefusalText(403)};
  if (conn.Path().starts_with("/api/") && SentByOtherSite(head, conn.LocalPort()))
    return Refusal{403, RefusalText(403)};
  if (policy.post_only && head.method != "POST") return Refusal{405, RefusalText(405)};
  if (head.framing == BodyFraming::kLength && head.content_length > policy.max_body_bytes)
    return Refusal{413, RefusalText(413)};
  if (policy.json_only && !DeclaresJson(head)) return Refusal{415, std::string(kNotJsonText)};
  return std::nullopt;
}

}  // namespace tidewell
