#include "config/backoffice_address.h"

#include <curl/curl.h>

#include <memory>

#include "common/loopback_host.h"
#include "common/text.h"

namespace tidewell {

namespace {

struct UrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

constexpr const char* kNotHttps = "必须是 https:// 地址（只有本机地址可用 http://）";

}  // namespace

std::optional<std::string> BackofficeAddressRefusal(const std::string& url) {
  // libcurl's own parser, the one the requests go through: what it takes for the scheme and the
  // host is where the account would go ("http://127.0.0.1@example.com/" is example.com).
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return "无法检查网址（内存不足）";
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "不是有效的网址";
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return kNotHttps;
  const std::unique_ptr<char, CurlFree> scheme(raw);
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return "网址中缺少服务器名";
  const std::unique_ptr<char, CurlFree> host(raw);
  const std::string_view s(scheme.get());
  if (s == "https") return std::nullopt;
  if (s == "http" && IsLoopbackHost(host.get())) return std::nullopt;
  return kNotHttps;
}

std::optional<std::string> KeepBackofficeAddressSafe(Config& cfg, const std::string& deployment_url) {
  if (TrimSpace(cfg.backend.base_url).empty()) return std::nullopt;
  auto refused = BackofficeAddressRefusal(cfg.backend.base_url);
  if (!refused) return std::nullopt;
  std::string line = "配置文件中的后台地址 " + cfg.backend.base_url + " 不予使用（" + *refused +
                     "），已改用部署设置的地址 " + deployment_url;
  cfg.backend.base_url = deployment_url;
  return line;
}

}  // namespace tidewell
