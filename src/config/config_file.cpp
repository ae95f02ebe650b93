// Loading and saving the configuration file beside the executable. The file is written only
// encrypted (config.yaml.enc: one line of Base64 of nonce | ciphertext | tag); a plain
// config.yaml is still read when no encrypted file exists.

#include "common/file_io.h"
#include "config/config.h"
#include "config/crypto.h"
#include "config/deployment.h"

namespace {

Result<std::string> decryptConfigFile(const std::string& path, const std::string& passphrase) {
  auto text = TRY_WITH(ReadWholeFile(path), "读取加密文件失败: ");
  auto sealed = TRY_WITH(Base64Decode(text), "解码base64失败: ");
  auto plain = TRY_WITH(decryptData(sealed, passphrase), "解密失败: ");
  return plain;
}

Result<> encryptConfigToFile(const std::string& yaml, const std::string& encPath, const std::string& tmpPath,
                             const std::string& passphrase) {
  auto sealed = TRY_WITH(encryptData(yaml, passphrase), "加密失败: ");
  return ReplaceFileDurably(encPath, tmpPath, Base64Encode(sealed), 0600, "写入配置失败: ");
}

}  // namespace

std::string EncryptedConfigPath(const std::string& path) { return path + ".enc"; }

Result<std::shared_ptr<Config>> LoadConfig(const std::string& path, const DeploymentSettings& deployment) {
  const std::string encPath = EncryptedConfigPath(path);
  std::string text;
  if (!FileExists(encPath)) {
    auto plain = ReadWholeFile(path);
    if (!plain) return std::unexpected(plain.error());
    text = std::move(*plain);
  } else {
    auto plain = TRY_WITH(decryptConfigFile(encPath, deployment.configPassphrase), "解密配置文件失败: ");
    text = std::move(plain);
  }
  auto cfg = DecodeConfigYaml(text);
  if (!cfg) return std::unexpected(cfg.error());
  ApplyBuiltinOurDatabase(*cfg, deployment);
  return std::make_shared<Config>(std::move(*cfg));
}

Result<> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment) {
  cfg.SetupCompleted = true;
  ApplyBuiltinOurDatabase(cfg, deployment);
  if (cfg.Server.Port <= 0) cfg.Server.Port = DefaultServerPort;
  if (cfg.Monitoring.CheckInterval <= 0) cfg.Monitoring.CheckInterval = DefaultCheckInterval;
  if (TrimSpace(cfg.Backend.BaseURL).empty()) cfg.Backend.BaseURL = deployment.backendBaseURL;

  auto yaml = TRY_WITH(EncodeConfigYaml(cfg), "序列化配置失败: ");

  const std::string encPath = EncryptedConfigPath(path);
  auto written = encryptConfigToFile(yaml, encPath, encPath + ".tmp", deployment.configPassphrase);
  if (!written) return written;
  if (!path.empty()) RemoveFile(path);
  return {};
}
