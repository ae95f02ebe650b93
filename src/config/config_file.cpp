// Loading and saving the configuration file beside the executable. The file is written only
// encrypted (config.yaml.enc: one line of Base64 of nonce | ciphertext | tag); a plain
// config.yaml is still read when no encrypted file exists.

#include "config/config_file.h"

#include "common/file_io.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"

namespace tidewell {

namespace {

Result<std::string> DecryptConfigFile(const std::string& path, const std::string& passphrase) {
  auto text = TRY_WITH(ReadWholeFile(path), "读取加密文件失败: ");
  auto sealed = TRY_WITH(Base64Decode(text), "解码base64失败: ");
  auto plain = TRY_WITH(DecryptData(sealed, passphrase), "解密失败: ");
  return plain;
}

Result<> EncryptConfigToFile(const std::string& yaml, const std::string& enc_path, const std::string& tmp_path,
                             const std::string& passphrase) {
  auto sealed = TRY_WITH(EncryptData(yaml, passphrase), "加密失败: ");
  return ReplaceFileDurably(enc_path, tmp_path, Base64Encode(sealed), 0600, "写入配置失败: ");
}

}  // namespace

std::string EncryptedConfigPath(const std::string& path) { return path + ".enc"; }

std::string ConfigBasePath() {
  auto exe = ExecutablePath();
  if (!exe) return "config.yaml";
  return DirectoryOf(*exe) + "/config.yaml";
}

Result<ConfigSnapshot> LoadConfigFromExeDir(const DeploymentSettings& deployment) {
  auto loaded = LoadConfig(ConfigBasePath(), deployment);
  if (loaded) return ConfigSnapshot{*loaded, !IsConfigReady(loaded->get())};
  if (IsNotExist(loaded.error())) return ConfigSnapshot{std::make_shared<Config>(DefaultConfig(deployment)), true};
  return std::unexpected(loaded.error());
}

Result<std::shared_ptr<Config>> LoadConfig(const std::string& path, const DeploymentSettings& deployment) {
  const std::string enc_path = EncryptedConfigPath(path);
  std::string text;
  if (!FileExists(enc_path)) {
    auto plain = ReadWholeFile(path);
    if (!plain) return std::unexpected(plain.error());
    text = std::move(*plain);
  } else {
    auto plain = TRY_WITH(DecryptConfigFile(enc_path, deployment.config_passphrase), "解密配置文件失败: ");
    text = std::move(plain);
  }
  auto cfg = DecodeConfigYaml(text);
  if (!cfg) return std::unexpected(cfg.error());
  ApplyBuiltinOurDatabase(*cfg, deployment);
  return std::make_shared<Config>(std::move(*cfg));
}

Result<> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment) {
  cfg.setup_completed = true;
  ApplyBuiltinOurDatabase(cfg, deployment);
  if (cfg.server.port <= 0) cfg.server.port = kDefaultServerPort;
  if (cfg.monitoring.check_interval <= 0) cfg.monitoring.check_interval = kDefaultCheckInterval;
  if (TrimSpace(cfg.backend.base_url).empty()) cfg.backend.base_url = deployment.backend_base_url;

  auto yaml = TRY_WITH(EncodeConfigYaml(cfg), "序列化配置失败: ");

  const std::string enc_path = EncryptedConfigPath(path);
  auto written = EncryptConfigToFile(yaml, enc_path, enc_path + ".tmp", deployment.config_passphrase);
  if (!written) return written;
  if (!path.empty()) RemoveFile(path);
  return {};
}

}  // namespace tidewell
