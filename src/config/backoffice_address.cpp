#include "config/backoffice_address.h"

#include "common/curl_url.h"
#include "common/text.h"

namespace tidewell {

namespace {

constexpr const char* kNotHttps = "必须是 https:// 地址（只有本机地址可用 http://）";

}  // namespace

std::optional<std::string> BackofficeAddressRefusal(const std::string& url) {
  auto parsed = CurlUrl::Parse(url);
  if (!parsed) return parsed.error() == CURLUE_OUT_OF_MEMORY ? "无法检查网址（内存不足）" : "不是有效的网址";
  auto scheme = parsed->Part(CURLUPART_SCHEME);
  if (!scheme) return kNotHttps;
  auto host = parsed->Part(CURLUPART_HOST);
  if (!host) return "网址中缺少服务器名";
  if (IsEncryptedOrLoopback(*scheme, *host)) return std::nullopt;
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
