// Loading and saving the configuration file beside the executable. The file is written only
// encrypted (config.yaml.enc: one line of Base64 of nonce | ciphertext | tag); a plain
// config.yaml is still read when no encrypted file exists.

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/file_io.h"
#include "config/config.h"
#include "config/crypto.h"
#include "config/deployment.h"

namespace {

Result<std::string> decryptConfigFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(wrapError("读取加密文件失败: ", text.error()));
  auto sealed = Base64Decode(*text);
  if (!sealed) return std::unexpected(wrapError("解码base64失败: ", sealed.error()));
  auto plain = decryptData(*sealed, Deployment().configPassphrase);
  if (!plain) return std::unexpected(wrapError("解密失败: ", plain.error()));
  return plain;
}

Result<> encryptConfigToFile(const std::string& yaml, const std::string& encPath,
                             const std::string& tmpPath) {
  auto sealed = encryptData(yaml, Deployment().configPassphrase);
  if (!sealed) return std::unexpected(wrapError("加密失败: ", sealed.error()));
  return ReplaceFileDurably(encPath, tmpPath, Base64Encode(*sealed), 0600, "写入配置失败: ");
}

// Two saves at once would share the temporary file.
std::mutex saveLock;

}  // namespace

std::string EncryptedConfigPath(const std::string& path) { return path + ".enc"; }

Result<std::shared_ptr<Config>> LoadConfig(const std::string& path) {
  const std::string encPath = EncryptedConfigPath(path);
  std::string text;
  struct stat st{};
  if (::stat(encPath.c_str(), &st) != 0) {
    auto plain = ReadWholeFile(path);
    if (!plain) return std::unexpected(plain.error());
    text = std::move(*plain);
  } else {
    auto plain = decryptConfigFile(encPath);
    if (!plain) return std::unexpected(wrapError("解密配置文件失败: ", plain.error()));
    text = std::move(*plain);
  }
  auto cfg = DecodeConfigYaml(text);
  if (!cfg) return std::unexpected(cfg.error());
  ApplyBuiltinOurDatabase(*cfg);
  return std::make_shared<Config>(std::move(*cfg));
}

Result<> SaveConfig(const std::string& path, Config& cfg) {
  cfg.SetupCompleted = true;
  ApplyBuiltinOurDatabase(cfg);
  if (cfg.Server.Port <= 0) cfg.Server.Port = 8080;
  if (cfg.Monitoring.CheckInterval <= 0) cfg.Monitoring.CheckInterval = 3;
  if (TrimSpace(cfg.Backend.BaseURL).empty()) cfg.Backend.BaseURL = Deployment().backendBaseURL;

  auto yaml = EncodeConfigYaml(cfg);
  if (!yaml) return std::unexpected(wrapError("序列化配置失败: ", yaml.error()));

  const std::string encPath = EncryptedConfigPath(path);
  {
    std::lock_guard lock(saveLock);
    auto written = encryptConfigToFile(*yaml, encPath, encPath + ".tmp");
    if (!written) return written;
  }
  if (!path.empty()) ::unlink(path.c_str());
  return {};
}
