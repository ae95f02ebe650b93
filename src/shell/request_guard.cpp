/*
 * Decides from a request's headers, path and method, before its body matters, whether to turn it
 * away. The checks run in a fixed order and the first that fails sets the answer: host and sending
 * site give 403, then the method 405, then the announced length 413. An empty result lets the
 * request through.
 */
#include "shell/request_guard.h"

#include <charconv>
#include <string>

#include "common/text.h"


namespace {

// An Origin is ours when it is the loopback origin of the port the request came in on.
bool IsOwnOrigin(std::string_view origin, int local_port) {
  const std::string port = std::to_string(local_port);
  for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
    if (origin == std::string("http://") + host + ":" + port) return true;
  return false;
}

// Two signs are read because a client may send either or neither; a request with neither counts as
// not sent by another site. "same-site" is refused too, since a site ignores ports: a page on
// another localhost port would carry it.
bool SentByOtherSite(const httplib::Request& req) {
  const std::string site = ToLowerAscii(req.get_header_value("Sec-Fetch-Site"));
  if (site == "cross-site" || site == "same-site") return true;
  return req.has_header("Origin") && !IsOwnOrigin(req.get_header_value("Origin"), req.local_port);
}

// The announced body length; nothing when there is no usable Content-Length.
std::optional<unsigned long long> AnnouncedLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // More digits than 64 bits hold is still a length, so it becomes the largest value and exceeds
  // any smaller limit instead of counting as unannounced.
  if (ec == std::errc::result_out_of_range) return ~0ULL;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string h = ToLowerAscii(host);
  auto strip_port = [](std::string_view s, size_t from) -> std::string_view {
    auto colon = s.find(':', from);
    if (colon == std::string_view::npos) return s;
    auto port = s.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return {};
    return s.substr(0, colon);
  };
  std::string_view name;
  // An IPv6 address has colons of its own, so a port is looked for only after the closing bracket.
  if (h.starts_with("[")) {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(h).substr(close + 1);
    if (!rest.empty() && strip_port(rest, 0) != "") return false;
    name = std::string_view(h).substr(0, close + 1);
  } else {
    // A malformed port empties the name, which then matches nothing: "localhost:80" leaves
    // "localhost", while "localhost:" is refused, as is a missing Host.
    name = strip_port(h, 0);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

std::optional<Refusal> CheckRequest(const httplib::Request& req, const RoutePolicy& policy) {
  // A page on another site can point its own host name at 127.0.0.1.
  if (!IsLoopbackHost(req.get_header_value("Host"))) return Refusal{403, std::string(kForbiddenText)};
  if (req.path.starts_with("/api/") && SentByOtherSite(req)) return Refusal{403, std::string(kForbiddenText)};
  if (policy.post_only && req.method != "POST") return Refusal{405, std::string(kMethodNotAllowedText)};
  if (auto length = AnnouncedLength(req); length && *length > policy.max_body_bytes)
    return Refusal{413, std::string(kBodyTooLargeText)};
  return std::nullopt;
}
