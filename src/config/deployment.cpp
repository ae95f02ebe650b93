/*
 * Builds the deployment settings in layers: the compiled-in values first, then the keys found in
 * the YAML text, then one round of checks over the merged result, so a built-in value must pass
 * the same checks as an override. Loading from a folder adds a last step that settles the paths of
 * the named CA files and reads each once. The first fault found ends the work with an error, and
 * no half-merged settings are handed back. Exceptions from yaml-cpp are turned into errors inside
 * the parse.
 */
#include "config/deployment.h"

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "common/file_io.h"
#include "config/backoffice_address.h"
#include "config/config_yaml.h"
#include "config/yaml_fields.h"

namespace tidewell {

namespace {

// Space (0x20) through tilde (0x7E) pass. An empty string passes too, so the caller checks the
// length itself.
bool IsPrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// An address with a scheme WinHTTP fetches, a host and nothing a URL may not hold.
bool IsWebAddress(const std::string& s) {
  std::string_view rest = s;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  // Runs over the whole address and, unlike IsPrintableAscii, refuses the space as well.
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// The tls and tls_ca keys of a database's block; throws yaml-cpp's exception on a value of the
// wrong kind, as the other fields do.
Result<> ReadDatabaseTls(const YAML::Node& block, const char* block_name, DatabaseTlsSetting& setting) {
  std::string word;
  ReadYamlText(block, "tls", word);
  // An absent or empty word leaves the mode unset, so MemberDatabaseTls or BillingDatabaseTls
  // picks the default later.
  if (!word.empty()) {
    auto mode = ParseDatabaseTlsMode(word);
    if (!mode)
      return std::unexpected(MakeError(std::string("部署设置无效: ") + block_name + ".tls " + mode.error().Message(),
                                       ErrorKind::kInvalidInput));
    setting.mode = *mode;
  }
  ReadYamlText(block, "tls_ca", setting.ca_file);
  return {};
}

// A CA file named in deployment.yaml, relative to its folder, read once now so that a wrong path
// stops the start with its reason instead of failing every connection later.
Result<> ResolveCaFile(const std::string& dir, const char* key, std::string& path) {
  // Empty stands for the system's store and must stay empty. Leaving here also keeps the front()
  // calls below off an empty string.
  if (path.empty()) return {};
  // "/etc/ca.pem", "C:\ca.pem" and "\\server\ca.pem" stay as they are, while "certs/ca.pem" gets
  // the folder put in front. The joined path is written back into the settings, so later readers
  // don't depend on the working directory any more than `dir` itself does.
  if (path.front() != '/' && !(path.size() > 2 && path[1] == ':') && path.front() != '\\') path = dir + "/" + path;
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(WrapError(std::string("部署设置无效: ") + key + " 无法读取: ", text.error()));
  // Looks only for the PEM marker, which catches a DER file or a wrong file. The certificate
  // itself is not parsed here.
  if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return std::unexpected(
        MakeError(std::string("部署设置无效: ") + key + " 不是 PEM 格式的证书文件: " + path, ErrorKind::kInvalidInput));
  return {};
}

bool IsFourLowercase(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

// Fields not set here keep the defaults from their declarations: no TLS mode, no CA files, the
// default periods, and config_passphrase_named false.
DeploymentSettings BuiltinDeployment() {
  DeploymentSettings d;
  // The values are matched to DatabaseConfig's members by position, so their order here must
  // follow the order of its declaration.
  d.member_database_settings = DatabaseConfig{TIDEWELL_MEMBER_DB_HOST, TIDEWELL_MEMBER_DB_PORT, TIDEWELL_MEMBER_DB_USER,
                                              TIDEWELL_MEMBER_DB_PASSWORD, TIDEWELL_MEMBER_DB_NAME};
  d.backend_base_url = TIDEWELL_BACKEND_BASE_URL;
  d.billing_default_password = TIDEWELL_BILLING_DEFAULT_PASSWORD;
  d.config_passphrase = TIDEWELL_CONFIG_PASSPHRASE;
  d.webview2_bootstrapper_url = TIDEWELL_WEBVIEW2_BOOTSTRAPPER_URL;
  return d;
}

// `d` is the caller's base taken by value: the keys are written over this copy, and it is returned
// only once every check has passed.
Result<DeploymentSettings> ParseDeployment(const std::string& yaml_text, DeploymentSettings d) {
  try {
    YAML::Node root = YAML::Load(yaml_text);
    // Empty text loads as a null node. It is accepted, overrides nothing and goes on to the
    // checks, which LoadDeploymentFromDir relies on for a missing file.
    if (!root.IsNull() && !root.IsMap())
      return std::unexpected(MakeError("部署设置格式错误: 顶层必须是映射", ErrorKind::kInvalidInput));
    if (root.IsMap()) {
      // A bare "member_database:" with nothing after it is null and counts as absent. A scalar or
      // a list is an error.
      if (YAML::Node m = root["member_database"]; m && !m.IsNull()) {
        if (!m.IsMap())
          return std::unexpected(MakeError("部署设置格式错误: member_database 必须是映射", ErrorKind::kInvalidInput));
        ReadDatabaseBlock(m, d.member_database_settings);
        if (auto tls = ReadDatabaseTls(m, "member_database", d.member_database_tls); !tls)
          return std::unexpected(tls.error());
      }
      if (YAML::Node b = root["billing_database"]; b && !b.IsNull()) {
        if (!b.IsMap())
          return std::unexpected(MakeError("部署设置格式错误: billing_database 必须是映射", ErrorKind::kInvalidInput));
        if (auto tls = ReadDatabaseTls(b, "billing_database", d.billing_database_tls); !tls)
          return std::unexpected(tls.error());
      }
      ReadYamlText(root, "backend_base_url", d.backend_base_url);
      ReadYamlText(root, "backend_tls_ca", d.backend_tls_ca);
      ReadYamlText(root, "billing_default_password", d.billing_default_password);
      // The flag follows the presence of the key, not a comparison of values, so naming a
      // passphrase equal to the built-in one still counts as named.
      if (YamlChild(root, "config_passphrase")) {
        ReadYamlText(root, "config_passphrase", d.config_passphrase);
        d.config_passphrase_named = true;
      }
      ReadYamlText(root, "webview2_bootstrapper_url", d.webview2_bootstrapper_url);
      ReadYamlInt(root, "swipe_watch_period_ms", d.swipe_watch_period_ms);
      ReadYamlInt(root, "connection_keepalive_s", d.connection_keepalive_s);
      ReadYamlInt(root, "connection_max_idle_s", d.connection_max_idle_s);
      ReadYamlInt(root, "source_probe_period_ms", d.source_probe_period_ms);
      ReadYamlInt(root, "load_retry_first_ms", d.load_retry_first_ms);
      ReadYamlInt(root, "load_retry_max_ms", d.load_retry_max_ms);
      ReadYamlInt(root, "profile_keep_count", d.profile_keep_count);
      ReadYamlInt(root, "profile_keep_days", d.profile_keep_days);
    }
  } catch (const YAML::Exception& e) {
    // Covers both malformed YAML and a value of the wrong kind met by the field readers above.
    return std::unexpected(WrapError("部署设置格式错误: ", e.what(), ErrorKind::kInvalidInput));
  }
  // From here on the merged values are checked, whether they came from the file or from the build.
  // The length is counted in bytes, which equals characters once the text is known to be ASCII.
  if (d.config_passphrase.size() != 36 || !IsPrintableAscii(d.config_passphrase))
    return std::unexpected(
        MakeError("部署设置无效: config_passphrase 必须是 36 个可打印 ASCII 字符", ErrorKind::kInvalidInput));
  if (!IsFourLowercase(d.billing_default_password))
    return std::unexpected(
        MakeError("部署设置无效: billing_default_password 必须是 4 个小写字母", ErrorKind::kInvalidInput));
  // The test for empty comes first because back() needs at least one character.
  if (d.backend_base_url.empty() || d.backend_base_url.back() != '/')
    return std::unexpected(MakeError("部署设置无效: backend_base_url 必须以 / 结尾", ErrorKind::kInvalidInput));
  // The login carries the store's password: never over plain HTTP across a network.
  if (auto refused = BackofficeAddressRefusal(d.backend_base_url))
    return std::unexpected(MakeError("部署设置无效: backend_base_url " + *refused, ErrorKind::kInvalidInput));
  // What is downloaded here is run: over HTTPS only, but for a mirror on this machine.
  if (!IsWebAddress(d.webview2_bootstrapper_url) || BackofficeAddressRefusal(d.webview2_bootstrapper_url))
    return std::unexpected(
        MakeError("部署设置无效: webview2_bootstrapper_url 必须是 https:// 地址（只有本机地址可用 http://）",
                  ErrorKind::kInvalidInput));
  if (d.swipe_watch_period_ms < kMinSwipeWatchPeriodMs || d.swipe_watch_period_ms > kMaxSwipeWatchPeriodMs)
    return std::unexpected(
        MakeError("部署设置无效: swipe_watch_period_ms 必须在 100 到 2000 之间", ErrorKind::kInvalidInput));
  // Checked before the keepalive, whose upper bound it is. The minimum of 2 leaves room for a
  // keepalive of 1.
  if (d.connection_max_idle_s < 2 || d.connection_max_idle_s > kMaxConnectionMaxIdleS)
    return std::unexpected(
        MakeError("部署设置无效: connection_max_idle_s 必须在 2 到 59 之间", ErrorKind::kInvalidInput));
  // The ping must come before the connection is too old to reuse. The defaults 50 and 55 pass, but
  // a file that only lowers connection_max_idle_s to 40 is refused, since the keepalive stays at
  // 50. Both keys must then be set.
  if (d.connection_keepalive_s < 1 || d.connection_keepalive_s >= d.connection_max_idle_s)
    return std::unexpected(MakeError("部署设置无效: connection_keepalive_s 必须至少为 1 且小于 connection_max_idle_s",
                                     ErrorKind::kInvalidInput));
  if (d.source_probe_period_ms < kMinSourceProbePeriodMs || d.source_probe_period_ms > kMaxSourceProbePeriodMs)
    return std::unexpected(
        MakeError("部署设置无效: source_probe_period_ms 必须在 100 到 60000 之间", ErrorKind::kInvalidInput));
  // Three tests bound both values: with first at least 100, max at most 600000 and first not above
  // max, neither can leave the range. A max of 50 fails either the first test or the last.
  if (d.load_retry_first_ms < kMinLoadRetryMs || d.load_retry_max_ms > kMaxLoadRetryMs ||
      d.load_retry_first_ms > d.load_retry_max_ms)
    return std::unexpected(
        MakeError("部署设置无效: load_retry_first_ms 与 load_retry_max_ms 必须在 100 到 600000 之间，且前者不大于后者",
                  ErrorKind::kInvalidInput));
  if (d.profile_keep_count < 1 || d.profile_keep_count > kMaxProfileKeepCount)
    return std::unexpected(
        MakeError("部署设置无效: profile_keep_count 必须在 1 到 100000 之间", ErrorKind::kInvalidInput));
  // Zero is allowed here, unlike for the count, because it means that nothing is kept.
  if (d.profile_keep_days < 0 || d.profile_keep_days > kMaxProfileKeepDays)
    return std::unexpected(MakeError("部署设置无效: profile_keep_days 必须在 0 到 365 之间", ErrorKind::kInvalidInput));
  if (d.member_database_settings.port <= 0 || d.member_database_settings.port > 65535)
    return std::unexpected(MakeError("部署设置无效: member_database.port 超出范围", ErrorKind::kInvalidInput));
  return d;
}

Result<DeploymentSettings> LoadDeploymentFromDir(const std::string& dir) {
  std::string path = dir + "/" + kDeploymentFileName;
  auto text = ReadWholeFile(path);
  if (!text) {
    // Only a file that does not exist means the built-in values. Any other read failure is
    // reported, so that overrides which are there but unreadable are not silently passed over.
    if (IsNotExist(text.error())) return ParseDeployment("", BuiltinDeployment());
    return std::unexpected(WrapError("读取部署设置失败: ", text.error()));
  }
  auto parsed = TRY_WITH(ParseDeployment(*text, BuiltinDeployment()), path + ": ");
  // The CA paths are resolved after the parse because only this function knows the folder they are
  // relative to. Each call rewrites its path inside `parsed`.
  TRY_WITH(ResolveCaFile(dir, "member_database.tls_ca", parsed.member_database_tls.ca_file), path + ": ");
  TRY_WITH(ResolveCaFile(dir, "billing_database.tls_ca", parsed.billing_database_tls.ca_file), path + ": ");
  TRY_WITH(ResolveCaFile(dir, "backend_tls_ca", parsed.backend_tls_ca), path + ": ");
  return parsed;
}

}  // namespace tidewell
