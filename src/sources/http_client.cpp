#include "sources/http_client.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <fmt/format.h>

#include "common/curl_url.h"
#include "common/text.h"
#include "sources/library_error_words.h"

namespace tidewell {

namespace {

struct SlistFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

// Printable ASCII except the separators that would end or corrupt the pair in a Cookie header.
bool IsCookieValueChar(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Header text as curl hands it over, its line's CR LF included: blanks at either end and the
// line end are not part of it.
std::string_view TrimHeaderText(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return TrimBlanks(s);
}

// What one transfer collects; the header callback starts over on every status line, so only
// the last reply (after any interim 1xx) is left at the end.
struct Exchange {
  size_t max_body = 0;
  bool body_too_long = false;  // the body ran past max_body and the transfer was stopped
  size_t header_bytes = 0;     // of every reply in the chain, redirects included
  bool headers_too_long = false;
  std::string body;
  std::vector<HttpCookie> cookies;
  long status = 0;
  bool headers_done = false;  // the blank line after the current reply's headers arrived
  bool has_location = false;
  // Set when the cache distrusted its older connections while this transfer was under way: it
  // waits on a connection a gateway may have forgotten, and is given up.
  std::function<bool()> overtaken;
  bool given_up = false;
};

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->overtaken || !ex->overtaken()) return 0;
  ex->given_up = true;
  return 1;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxReplyHeaderBytes) {
    ex->headers_too_long = true;
    return 0;  // anything but n makes curl stop the transfer
  }
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    ex->cookies.clear();
    ex->body.clear();
    ex->headers_done = false;
    ex->has_location = false;
    ex->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      long v = 0;
      for (char c : code) v = std::isdigit(static_cast<unsigned char>(c)) ? v * 10 + (c - '0') : v;
      ex->status = v;
    }
    return n;
  }
  if (TrimHeaderText(line).empty()) {
    ex->headers_done = true;
    return n;
  }
  if (StartsWithIgnoringAsciiCase(line, "set-cookie:")) {
    if (auto cookie = ParseSetCookie(line.substr(11))) ex->cookies.push_back(std::move(*cookie));
  } else if (StartsWithIgnoringAsciiCase(line, "location:")) {
    ex->has_location = true;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (n > ex->max_body - ex->body.size()) {
    // Keep what fits, so a refused reply can still be quoted, and stop reading.
    ex->body.append(data, ex->max_body - ex->body.size());
    ex->body_too_long = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

// Why a transfer stopped, as a kind: our own limits, a peer that did not answer in time, or one
// that could not be reached or dropped the connection.
ErrorKind KindOfTransferFailure(CURLcode rc, const Exchange& ex) {
  if (ex.body_too_long || ex.headers_too_long) return ErrorKind::kTooLarge;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    // A TLS handshake that broke off is a fault of the way like a reset (a gateway, a link that
    // dropped), not a verdict of the server's.
    case CURLE_SSL_CONNECT_ERROR: return ErrorKind::kUnavailable;
    // Given up because the server came back meanwhile (Exchange::overtaken): the link it waited
    // on had gone.
    case CURLE_ABORTED_BY_CALLBACK: return ex.given_up ? ErrorKind::kUnavailable : ErrorKind::kFailed;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ErrorKind::kInvalidInput;
    default: return ErrorKind::kFailed;
  }
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// True when the failure came while the body of the reply that would have been returned was
// being read, rather than before any usable reply existed.
bool FailedInFinalBody(const Exchange& ex) {
  if (!ex.headers_done || ex.status < 200) return false;
  return !(ex.has_location && IsFollowedRedirect(ex.status));
}

// Scheme, host and port, lower case and with the scheme's default port filled in, so that
// "HTTPS://Example.com/" and "https://example.com:443/x" are one origin.
struct Origin {
  std::string scheme;
  std::string host;  // an IPv6 address in its brackets
  std::string port;

  bool operator==(const Origin&) const = default;
  std::string Text() const { return fmt::format("{}://{}:{}", scheme, host, port); }
};

// The scheme of a URL (lower case) and, for http and https, its origin. Other schemes are
// parsed too, so that a redirect to one can be refused by name.
struct ParsedTarget {
  std::string scheme;
  std::optional<Origin> origin;
};

std::optional<ParsedTarget> ParseTarget(const std::string& url) {
  auto parsed = CurlUrl::Parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return std::nullopt;
  auto scheme = parsed->Part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  ParsedTarget target{ToLowerAscii(*scheme), std::nullopt};
  if (target.scheme != "http" && target.scheme != "https") return target;
  auto host = parsed->Part(CURLUPART_HOST);
  auto port = parsed->Part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return std::nullopt;
  target.origin = Origin{target.scheme, ToLowerAscii(*host), std::move(*port)};
  return target;
}

// What the next request of a redirect chain sends.
struct Hop {
  std::string method;
  std::string url;
  // A redirect turned the request into a GET: its body stays behind, and so do the caller's
  // headers that describe it.
  bool body_dropped = false;
  bool cross_origin = false;  // the target's origin is not the request's own
};

// Every method but these sends the request's body, an empty one when it has none.
bool SendsBody(const std::string& method) { return method != "GET" && method != "HEAD"; }

// Headers of the caller's that describe the body, dropped with it when a redirect turns the
// request into a GET.
bool DescribesBody(std::string_view name) {
  for (std::string_view body_header : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
    if (EqualsIgnoringAsciiCase(name, body_header)) return true;
  return false;
}

// Headers that speak for the account, never sent to another origin than the request's own.
bool CarriesCredentials(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "Cookie") || EqualsIgnoringAsciiCase(name, "Authorization");
}

// The method of the request that follows a redirect of `status` from one sent with `method`.
// 301 and 302 turn only a POST into a GET, as libcurl and the browsers do.
std::string MethodAfterRedirect(long status, const std::string& method) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

// Sends one request of the chain on `h` and collects its reply into `ex`. The options are set
// afresh, the connections kept.
CURLcode Perform(CURL* h, const HttpRequest& request, const Hop& hop, const std::string& ca_file,
                 std::chrono::milliseconds time_left, long max_idle_seconds, Exchange& ex, char* errbuf) {
  // Reset drops the previous request's options but keeps the open connections.
  curl_easy_reset(h);
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    if (hop.cross_origin && CarriesCredentials(name)) continue;
    if (hop.body_dropped && DescribesBody(name)) continue;
    add_header(name + ": " + value);
  }

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // "//api/…" and dot segments go out as written
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);    // time-outs must not raise signals in threads
  curl_easy_setopt(h, CURLOPT_PROXY, "");       // proxy variables of the environment do not apply
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are the chain's to follow, by its rules (HttpClient::Do), never libcurl's.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, max_idle_seconds);
  if (!ca_file.empty()) {
    // The file alone: OpenSSL would also look in the system's folder of certificates.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // Called about once a second while the transfer waits, and more often while data flows.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    // curl reads the body from this pointer during perform: it points into `request`.
    static const char kNoBody[] = "";
    const char* data = request.body ? request.body->data() : kNoBody;
    size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    add_header("Expect:");  // no 100-continue round trip before the body
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  // The handle must not keep pointers into this call's buffers past the call.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  return rc;
}

}  // namespace

std::optional<HttpCookie> ParseSetCookie(std::string_view header_value) {
  std::string_view pair = header_value.substr(0, header_value.find(';'));
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimHeaderText(pair.substr(0, eq));
  std::string_view value = TrimHeaderText(pair.substr(eq + 1));
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!IsTokenChar(c)) return std::nullopt;
  // A value may come in double quotes; the quotes are part of what goes back to the server.
  std::string_view inner = value;
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') inner = inner.substr(1, inner.size() - 2);
  for (unsigned char c : inner)
    if (!IsCookieValueChar(c)) return std::nullopt;
  return HttpCookie{std::string(name), std::string(value)};
}

std::string FormEncode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&k, &v}) {
      // curl escapes everything but letters, digits and "-._~", a space as %20; forms want "+".
      CurlText escaped(curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size())));
      std::string_view e = escaped ? std::string_view(escaped.get()) : std::string_view();
      for (size_t i = 0; i < e.size(); ++i) {
        if (e.substr(i, 3) == "%20") {
          out += '+';
          i += 2;
        } else {
          out += e[i];
        }
      }
      if (part == &k) out += '=';
    }
  }
  return out;
}

Result<HttpRequest> NewHttpRequest(std::string method, std::string url, std::optional<std::string> body) {
  if (auto parsed = CurlUrl::Parse(url); !parsed) {
    if (parsed.error() == CURLUE_OUT_OF_MEMORY) return std::unexpected(MakeError("内存不足"));
    return std::unexpected(MakeError(fmt::format("无法解析网址 \"{}\": {}", url, CurlUrlErrorWords(parsed.error())),
                                     ErrorKind::kInvalidInput));
  }
  return HttpRequest{std::move(method), std::move(url), {}, std::move(body)};
}

HttpConnectionCache::HttpConnectionCache(CURLSH* share, std::chrono::seconds max_idle_reuse, std::string ca_file)
    : share_(share), max_idle_reuse_(max_idle_reuse), ca_file_(std::move(ca_file)) {}

HttpConnectionCache::~HttpConnectionCache() { curl_share_cleanup(share_); }

void HttpConnectionCache::DistrustOlderConnections() {
  distrusted_at_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool HttpConnectionCache::DistrustedAfter(int64_t steady_ticks) const { return distrusted_at_.load() > steady_ticks; }

long HttpConnectionCache::MaxIdleSecondsNow() const {
  const int64_t at = distrusted_at_.load();
  const long bound = static_cast<long>(max_idle_reuse_.count());
  if (at == 0) return bound;
  const auto since =
      std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  // libcurl compares whole seconds of idleness with this: a connection last used before the
  // distrust has been idle longer than the time since it, one used after it has not.
  return std::min(bound, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

void HttpConnectionCache::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpConnectionCache*>(self)->locks_[data].Lock();
}

void HttpConnectionCache::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpConnectionCache*>(self)->locks_[data].Unlock();
}

Result<std::shared_ptr<HttpConnectionCache>> HttpConnectionCache::New(std::chrono::seconds max_idle_reuse,
                                                                      std::string ca_file) {
  CURLSH* share = curl_share_init();
  if (!share) return std::unexpected(MakeError("网络组件初始化失败 (curl_share_init)"));
  std::shared_ptr<HttpConnectionCache> cache(new HttpConnectionCache(share, max_idle_reuse, std::move(ca_file)));
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &HttpConnectionCache::Lock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &HttpConnectionCache::Unlock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, cache.get()) == CURLSHE_OK;
  // The clients of one cache take turns (a login, then the fetch that needs its cookies), so
  // the connections are never used by two threads at once; the locks keep the cache sound.
  for (curl_lock_data kind : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, kind) == CURLSHE_OK;
  if (!ok) return std::unexpected(MakeError("网络组件初始化失败 (curl_share_setopt)"));
  return cache;
}

Result<std::unique_ptr<HttpClient>> HttpClient::New(std::chrono::milliseconds timeout,
                                                    std::shared_ptr<HttpConnectionCache> cache) {
  if (!cache) cache = TRY(HttpConnectionCache::New());
  EasyHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(MakeError("网络组件初始化失败 (curl_easy_init)"));
  // Set once: a reset between requests keeps the handle in its share.
  if (curl_easy_setopt(handle.get(), CURLOPT_SHARE, cache->share_) != CURLE_OK)
    return std::unexpected(MakeError("网络组件初始化失败 (CURLOPT_SHARE)"));
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(cache), std::move(handle), timeout));
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  MutexLock lock(handle_lock_);
  CURL* h = handle_.get();
  // One time-out for the whole chain: a server cannot stretch a request by redirecting it.
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + timeout_;
  auto fail = [&request](std::string detail, ErrorKind kind) {
    return std::unexpected(MakeError(fmt::format("{} {}: {}", request.method, request.url, detail), kind));
  };

  Hop hop{request.method, request.url};
  std::optional<Origin> own_origin;
  size_t header_bytes = 0;
  for (int redirects = 0;; ++redirects) {
    const auto time_left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (time_left.count() <= 0) return fail(CurlErrorWords(CURLE_OPERATION_TIMEDOUT, ""), ErrorKind::kTimedOut);

    Exchange ex;
    ex.max_body = request.max_reply_bytes;
    ex.header_bytes = header_bytes;
    ex.overtaken = [this, began = began.time_since_epoch().count()] { return cache_->DistrustedAfter(began); };
    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode rc = Perform(h, request, hop, cache_->CaFile(), time_left, cache_->MaxIdleSecondsNow(), ex, errbuf);
    header_bytes = ex.header_bytes;

    if (rc != CURLE_OK) {
      // curl's own text is English and only read for what the code alone does not say.
      std::string detail = CurlErrorWords(rc, errbuf[0] ? std::string_view(errbuf) : curl_easy_strerror(rc));
      if (ex.body_too_long) detail = fmt::format("响应超过 {} 字节", ex.max_body);
      if (ex.headers_too_long) detail = fmt::format("响应头超过 {} 字节", kMaxReplyHeaderBytes);
      auto err = fail(std::move(detail), KindOfTransferFailure(rc, ex));
      if (!FailedInFinalBody(ex)) return err;
      return HttpResponse{ex.status, std::move(ex.cookies), std::move(ex.body), std::move(err.error())};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl resolves the Location against the URL it was sent to, as it would follow it.
    char* location = nullptr;
    if (IsFollowedRedirect(status)) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return HttpResponse{status, std::move(ex.cookies), std::move(ex.body), std::nullopt};

    if (redirects == kMaxRedirects) return fail(CurlErrorWords(CURLE_TOO_MANY_REDIRECTS, ""), ErrorKind::kFailed);
    std::string target = location;
    auto parsed = ParseTarget(target);
    if (!parsed) return fail(fmt::format("服务器要求转向的地址无法识别 {}", target), ErrorKind::kInvalidInput);
    if (parsed->scheme != "https" && parsed->scheme != "http")
      return fail(fmt::format("服务器要求转向不支持的地址 {}，已拒绝", target), ErrorKind::kFailed);
    if (!IsEncryptedOrLoopback(parsed->scheme, parsed->origin->host))
      return fail(fmt::format("服务器要求转向不加密的地址 {}，已拒绝", target), ErrorKind::kFailed);
    if (!own_origin) {
      auto own = ParseTarget(request.url);
      if (!own || !own->origin) return fail(CurlErrorWords(CURLE_URL_MALFORMAT, ""), ErrorKind::kInvalidInput);
      own_origin = own->origin;
    }

    Hop next{MethodAfterRedirect(status, hop.method), std::move(target)};
    next.body_dropped = hop.body_dropped || (SendsBody(hop.method) && !SendsBody(next.method));
    next.cross_origin = *parsed->origin != *own_origin;
    if (next.cross_origin && SendsBody(next.method)) {
      return fail(fmt::format("服务器要求把提交的内容转到另一个网站 {}，为保护账号已拒绝", parsed->origin->Text()),
                  ErrorKind::kFailed);
    }
    hop = std::move(next);
  }
}

}  // namespace tidewell
