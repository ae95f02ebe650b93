/*
 * Keeps a parsed libcurl URL under an owning handle, hands out its parts as copies, and decides by
 * scheme and host whether an address is acceptable.
 */
#include "common/curl_url.h"

#include "common/loopback_host.h"

namespace tidewell {

std::expected<CurlUrl, CURLUcode> CurlUrl::Parse(const std::string& url, unsigned int flags) {
  std::unique_ptr<CURLU, Free> parsed(curl_url());
  if (!parsed) return std::unexpected(CURLUE_OUT_OF_MEMORY);
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK)
    return std::unexpected(rc);
  return CurlUrl(std::move(parsed));
}

std::optional<std::string> CurlUrl::Part(CURLUPart part, unsigned int flags) const {
  char* text = nullptr;
  if (curl_url_get(url_.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  // Owns libcurl's allocation, so it is freed on return, after the copy below has been made.
  const CurlText owned(text);
  return std::string(owned.get());
}

bool IsEncryptedOrLoopback(std::string_view scheme, std::string_view host) {
  return scheme == "https" || (scheme == "http" && IsLoopbackHost(host));
}

}  // namespace tidewell
