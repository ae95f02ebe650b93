#pragma once
// A small HTTP client on libcurl for the back office: one easy handle per client so that the
// login and the profile request every few seconds reuse their open connection instead of
// paying a new TCP/TLS handshake each time.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/error.h"

// One cookie as a Set-Cookie header delivered it. Only the name and the value travel back to
// the server; the attributes (path, domain, expiry) are not evaluated.
struct HttpCookie {
  std::string name;
  std::string value;

  bool operator==(const HttpCookie&) const = default;
};

// The cookie of one Set-Cookie header value, or nothing when the header is not a cookie.
std::optional<HttpCookie> ParseSetCookie(std::string_view header_value);

// application/x-www-form-urlencoded: fields in ascending key order, spaces as "+", every byte
// other than letters, digits and "-._~" as a percent escape.
std::string FormEncode(const std::map<std::string, std::string>& fields);

// Reply bodies longer than this are refused unless the request sets its own limit.
inline constexpr size_t kDefaultMaxReplyBytes = 4 * 1024 * 1024;
// The reply's headers, all of them together, of the final reply or of any redirect before it.
inline constexpr size_t kMaxReplyHeaderBytes = 256 * 1024;

// A request that has been checked and can be sent.
struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // sent with its path exactly as written ("//api/…" stays)
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // a POST without a body still sends an empty one
  // The reading of a longer reply body stops at this many bytes, so that a server cannot make
  // the client hold more than this however much it sends.
  size_t max_reply_bytes = kDefaultMaxReplyBytes;
};

struct HttpResponse {
  long status = 0;
  // The final reply's Set-Cookie headers that parse as cookies, in header order.
  std::vector<HttpCookie> cookies;
  // What arrived of the final reply's body; complete unless body_error is set, and never more
  // than the request's max_reply_bytes.
  std::string body;
  // Set when the reply's headers arrived but its body could not be read to the end, also when
  // it was longer than the request allows.
  std::optional<Error> body_error;
};

// Checks the URL and builds the request. Fails on a URL that cannot be sent anywhere.
Result<HttpRequest> NewHttpRequest(std::string method, std::string url,
                                   std::optional<std::string> body = std::nullopt);

class HttpClient {
 public:
  // A client with an overall time-out per exchange (connecting, sending, reading the reply),
  // redirects followed, no cookie store.
  static Result<std::unique_ptr<HttpClient>> New(std::chrono::milliseconds timeout);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the final reply. Fails when no reply arrives (no
  // connection, TLS failure, time-out before the headers, headers beyond
  // kMaxReplyHeaderBytes); a reply whose body breaks off or runs past the request's
  // max_reply_bytes comes back with body_error set. Requests on one client run one at a time.
  Result<HttpResponse> Do(const HttpRequest& request);

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

  HttpClient(EasyHandle handle, std::chrono::milliseconds timeout)
      : handle_(std::move(handle)), timeout_(timeout) {}

  // Kept for the life of the client so that its connections stay open between requests.
  EasyHandle handle_;
  std::chrono::milliseconds timeout_;
  std::mutex handle_lock_;
};
