#pragma once
// URLs as libcurl's own parser reads them, the parser the requests go through: what it takes
// for the scheme and the host is where a request would go ("http://127.0.0.1@example.com/" is
// example.com), so every check of an address asks it rather than reading the text itself.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace tidewell {

// Text libcurl allocated, freed as libcurl wants.
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

class CurlUrl {
 public:
  // libcurl's reason when it refuses `url`; CURLUE_OUT_OF_MEMORY when it cannot even start.
  // `flags` as curl_url_set takes them (CURLU_NON_SUPPORT_SCHEME to read any scheme).
  static std::expected<CurlUrl, CURLUcode> Parse(const std::string& url, unsigned int flags = 0);

  // One part, or nothing when the URL lacks it; `flags` as curl_url_get takes them.
  std::optional<std::string> Part(CURLUPart part, unsigned int flags = 0) const;

 private:
  struct Free {
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
  };
  explicit CurlUrl(std::unique_ptr<CURLU, Free> url) : url_(std::move(url)) {}

  std::unique_ptr<CURLU, Free> url_;
};

// Where the store's account and the customers' data may be sent: https anywhere, plain http
// only to this PC. `scheme` in lower case, as libcurl gives it.
bool IsEncryptedOrLoopback(std::string_view scheme, std::string_view host);

}  // namespace tidewell
