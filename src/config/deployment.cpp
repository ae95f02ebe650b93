#include "config/deployment.h"

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "common/file_io.h"
#include "config/yaml_fields.h"

namespace {

bool isPrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// An address with a scheme WinHTTP fetches, a host and nothing a URL may not hold.
bool isWebAddress(const std::string& s) {
  std::string_view rest = s;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool isFourLowercase(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

DeploymentSettings BuiltinDeployment() {
  DeploymentSettings d;
  d.memberDatabaseSettings = DatabaseConfig{TIDEWELL_MEMBER_DB_HOST, TIDEWELL_MEMBER_DB_PORT,
                                            TIDEWELL_MEMBER_DB_USER, TIDEWELL_MEMBER_DB_PASSWORD,
                                            TIDEWELL_MEMBER_DB_NAME};
  d.backendBaseURL = TIDEWELL_BACKEND_BASE_URL;
  d.billingDefaultPassword = TIDEWELL_BILLING_DEFAULT_PASSWORD;
  d.configPassphrase = TIDEWELL_CONFIG_PASSPHRASE;
  d.webview2BootstrapperURL = TIDEWELL_WEBVIEW2_BOOTSTRAPPER_URL;
  return d;
}

Result<DeploymentSettings> ParseDeployment(const std::string& yamlText, DeploymentSettings d) {
  try {
    YAML::Node root = YAML::Load(yamlText);
    if (!root.IsNull() && !root.IsMap())
      return std::unexpected(makeError("部署设置格式错误: 顶层必须是映射"));
    if (root.IsMap()) {
      if (YAML::Node m = root["member_database"]; m && !m.IsNull()) {
        if (!m.IsMap()) return std::unexpected(makeError("部署设置格式错误: member_database 必须是映射"));
        auto& db = d.memberDatabaseSettings;
        ReadYamlText(m, "host", db.Host);
        ReadYamlInt(m, "port", db.Port);
        ReadYamlText(m, "username", db.Username);
        ReadYamlText(m, "password", db.Password);
        ReadYamlText(m, "database", db.Database);
      }
      ReadYamlText(root, "backend_base_url", d.backendBaseURL);
      ReadYamlText(root, "billing_default_password", d.billingDefaultPassword);
      ReadYamlText(root, "config_passphrase", d.configPassphrase);
      ReadYamlText(root, "webview2_bootstrapper_url", d.webview2BootstrapperURL);
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(wrapError("部署设置格式错误: ", e.what()));
  }
  if (d.configPassphrase.size() != 36 || !isPrintableAscii(d.configPassphrase))
    return std::unexpected(makeError("部署设置无效: config_passphrase 必须是 36 个可打印 ASCII 字符"));
  if (!isFourLowercase(d.billingDefaultPassword))
    return std::unexpected(makeError("部署设置无效: billing_default_password 必须是 4 个小写字母"));
  if (d.backendBaseURL.empty() || d.backendBaseURL.back() != '/')
    return std::unexpected(makeError("部署设置无效: backend_base_url 必须以 / 结尾"));
  if (!isWebAddress(d.webview2BootstrapperURL))
    return std::unexpected(makeError("部署设置无效: webview2_bootstrapper_url 必须是 http:// 或 https:// 地址"));
  if (d.memberDatabaseSettings.Port <= 0 || d.memberDatabaseSettings.Port > 65535)
    return std::unexpected(makeError("部署设置无效: member_database.port 超出范围"));
  return d;
}

Result<DeploymentSettings> LoadDeploymentFromDir(const std::string& dir) {
  std::string path = dir + "/" + DeploymentFileName;
  auto text = ReadWholeFile(path);
  if (!text) {
    if (IsNotExist(text.error())) return ParseDeployment("", BuiltinDeployment());
    return std::unexpected(wrapError("读取部署设置失败: ", text.error()));
  }
  auto parsed = TRY_WITH(ParseDeployment(*text, BuiltinDeployment()), path + ": ");
  return parsed;
}

