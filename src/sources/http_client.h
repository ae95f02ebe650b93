#pragma once
// A small HTTP client on libcurl for the back office: one easy handle per client, its
// connections in a cache that the login and the profile request share, so that a customer costs
// one TCP/TLS handshake at most, and none while the connection is fresh.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/error.h"
#include "common/mutex.h"

namespace tidewell {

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
// Redirects followed for one request; the next one fails it.
inline constexpr int kMaxRedirects = 10;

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
Result<HttpRequest> NewHttpRequest(std::string method, std::string url, std::optional<std::string> body = std::nullopt);

// A connection is not trusted with a request once it has been idle this long: gateways on the
// way (NAT, load balancers) forget idle connections silently after as little as a minute, and a
// request sent into a forgotten connection waits out its whole time-out.
inline constexpr std::chrono::seconds kDefaultMaxIdleReuse{55};

// Open connections, TLS sessions and DNS answers, shared by the clients that talk to one server
// (the back-office session and the profile fetch), so that a request after a quiet spell costs
// one connection set-up, not one per client. The clients keep their own time-outs and limits.
class HttpConnectionCache {
 public:
  // `ca_file`: a PEM file of the certificate authorities that every client of this cache trusts
  // for HTTPS, in place of the system's store (a back office whose certificate comes from a CA
  // of the vendor's own); empty, the system's store.
  static Result<std::shared_ptr<HttpConnectionCache>> New(std::chrono::seconds max_idle_reuse = kDefaultMaxIdleReuse,
                                                          std::string ca_file = {});
  ~HttpConnectionCache();
  HttpConnectionCache(const HttpConnectionCache&) = delete;
  HttpConnectionCache& operator=(const HttpConnectionCache&) = delete;

  std::chrono::seconds MaxIdleReuse() const { return max_idle_reuse_; }
  // The trusted certificate authorities' file; empty: the system's store.
  const std::string& CaFile() const { return ca_file_; }

  // The server is back after it failed: no connection kept from before is trusted with another
  // request, and the requests under way give up (about a second at most), since a gateway on the
  // way may have forgotten their connections without a word. Those made or used from now on are
  // trusted as usual.
  void DistrustOlderConnections();
  // How long a kept connection may have been idle and still carry the next request, in whole
  // seconds: the idle bound, or less shortly after DistrustOlderConnections.
  long MaxIdleSecondsNow() const;
  // Whether DistrustOlderConnections came after `steady_ticks` (steady_clock ticks): a request
  // begun then is given up, as it may wait on a forgotten connection.
  bool DistrustedAfter(int64_t steady_ticks) const;

 private:
  friend class HttpClient;
  HttpConnectionCache(CURLSH* share, std::chrono::seconds max_idle_reuse, std::string ca_file);
  // libcurl's lock and unlock callbacks: it takes a lock in one call and lets go of it in a later
  // one, a pairing the analysis cannot follow.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) NO_THREAD_SAFETY_ANALYSIS;
  static void Unlock(CURL*, curl_lock_data data, void* self) NO_THREAD_SAFETY_ANALYSIS;

  CURLSH* const share_;
  const std::chrono::seconds max_idle_reuse_;
  const std::string ca_file_;
  // steady_clock ticks of the last DistrustOlderConnections; 0: never.
  std::atomic<int64_t> distrusted_at_{0};
  // One lock per kind of shared data, as libcurl asks; the share itself is one of the kinds. What
  // they guard lives inside libcurl.
  Mutex locks_[CURL_LOCK_DATA_LAST];
};

class HttpClient {
 public:
  // A client with an overall time-out per exchange (connecting, sending, reading the replies of
  // every redirect and the final one), redirects followed by the rules of Do, no cookie store.
  // Its connections live in `cache`, shared with the other clients of that cache, whose CA file
  // it trusts; without one the client keeps its own and trusts the system's store.
  static Result<std::unique_ptr<HttpClient>> New(std::chrono::milliseconds timeout,
                                                 std::shared_ptr<HttpConnectionCache> cache = nullptr);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the final reply. Fails when no reply arrives (no
  // connection, TLS failure, time-out before the headers, headers beyond
  // kMaxReplyHeaderBytes); a reply whose body breaks off or runs past the request's
  // max_reply_bytes comes back with body_error set. Requests on one client run one at a time.
  //
  // Redirects (301, 302, 303, 307 and 308 with a Location) are followed here, at most
  // kMaxRedirects of them, all within the one time-out; any other status is the final reply.
  // A login's form must never reach another server, nor go over the network unencrypted:
  // - 301 and 302 turn a POST into a GET, 303 anything but a HEAD; such a GET goes without the
  //   body and the caller's Content-* headers. 307 and 308 send the same method and body again.
  // - Only https:// targets are followed, and http:// ones to this machine (IsLoopbackHost);
  //   any other is refused, whatever its scheme.
  // - A target of another origin (scheme, host and port, compared with the request's own) is
  //   refused when the next request would carry a body (any method but GET and HEAD); one
  //   without a body goes there without the Cookie and Authorization headers the caller set.
  // A refused redirect fails with ErrorKind::kFailed (a Location that is no address with
  // kInvalidInput) before anything is sent to the target. Nothing of a redirect's reply is kept
  // (its cookies included), and a failure while its body is read is a failed request, not a
  // reply with body_error.
  Result<HttpResponse> Do(const HttpRequest& request) EXCLUDES(handle_lock_);

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

  HttpClient(std::shared_ptr<HttpConnectionCache> cache, EasyHandle handle, std::chrono::milliseconds timeout)
      : cache_(std::move(cache)), handle_(std::move(handle)), timeout_(timeout) {}

  // Declared before the handle, which must let go of the share before the share goes.
  const std::shared_ptr<HttpConnectionCache> cache_;
  // Kept for the life of the client so that its connections stay open between requests.
  EasyHandle handle_ GUARDED_BY(handle_lock_);
  std::chrono::milliseconds timeout_;
  Mutex handle_lock_;
};

}  // namespace tidewell
