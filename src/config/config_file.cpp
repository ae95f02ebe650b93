// Loading and saving the configuration file beside the executable. The file is written only
// encrypted (config.yaml.enc: one line of Base64 of nonce | ciphertext | tag); a plain
// config.yaml is still read when no encrypted file exists.

#include "config/config_file.h"

#include "common/file_io.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "config/installation_key.h"

namespace tidewell {

namespace {

Result<std::string> ReadSealedFile(const std::string& path) {
  auto text = TRY_WITH(ReadWholeFile(path), "读取加密文件失败: ");
  return TRY_WITH(Base64Decode(text), "解码base64失败: ");
}

Result<std::string> Unseal(std::string_view sealed, std::string_view passphrase) {
  return TRY_WITH(DecryptData(sealed, passphrase), "解密失败: ");
}

Result<std::string> ReadKeyOf(const std::string& installation_folder) {
  const std::string key_path = TRY(InstallationKeyPath(installation_folder));
  return ReadInstallationKey(key_path);
}

Result<std::string> DecryptConfigFile(const std::string& enc_path, const std::string& installation_folder,
                                      const DeploymentSettings& deployment) {
  const std::string sealed = TRY(ReadSealedFile(enc_path));
  if (deployment.config_passphrase_named) return Unseal(sealed, deployment.config_passphrase);
  auto key = ReadKeyOf(installation_folder);
  if (key) {
    if (auto plain = Unseal(sealed, *key)) return plain;
  }
  // A file of an older copy, sealed under the built-in passphrase; the next save seals it under
  // the installation's key.
  auto plain = Unseal(sealed, deployment.config_passphrase);
  if (!plain && !key && !IsNotExist(key.error()))
    return std::unexpected(WrapError("读取本机配置密钥失败: ", key.error()));
  return plain;
}

// The passphrase a save seals under: the deployment's, else the installation's key, made now
// when there is none yet.
Result<std::string> SealingPassphrase(const std::string& installation_folder, const DeploymentSettings& deployment) {
  if (deployment.config_passphrase_named) return deployment.config_passphrase;
  return InstallationPassphrase(installation_folder);
}

Result<> EncryptConfigToFile(const std::string& yaml, const std::string& enc_path, const std::string& tmp_path,
                             const std::string& passphrase) {
  auto sealed = TRY_WITH(EncryptData(yaml, passphrase), "加密失败: ");
  return ReplaceFileDurably(enc_path, tmp_path, Base64Encode(sealed), 0600, "写入配置失败: ");
}

}  // namespace

Result<std::string> InstallationPassphrase(const std::string& installation_folder) {
  const std::string key_path = TRY_WITH(InstallationKeyPath(installation_folder), "本机配置密钥: ");
  auto key = ReadInstallationKey(key_path);
  if (key) return key;
  // A key file nobody can open again is replaced: what was sealed under it is lost already. One
  // that merely cannot be read now (no permission, a failing disk) is kept for a later try.
  if (!IsNotExist(key.error()) && key.error().kind != ErrorKind::kInvalidInput)
    return std::unexpected(WrapError("读取本机配置密钥失败: ", key.error()));
  std::string fresh = TRY_WITH(NewInstallationKey(), "生成本机配置密钥失败: ");
  TRY_WITH(KeepInstallationKey(key_path, fresh), "保存本机配置密钥失败: ");
  return fresh;
}

std::string EncryptedConfigPath(const std::string& path) { return path + ".enc"; }

std::string ConfigBasePath() {
  auto exe = ExecutablePath();
  // Without a known executable path the name is relative, so the file is looked for in the current
  // working directory.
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
    auto plain = TRY_WITH(DecryptConfigFile(enc_path, DirectoryOf(path), deployment), "解密配置文件失败: ");
    text = std::move(plain);
  }
  auto cfg = DecodeConfigYaml(text);
  if (!cfg) return std::unexpected(cfg.error());
  ApplyBuiltinMemberDatabase(*cfg, deployment);
  return std::make_shared<Config>(std::move(*cfg));
}

Result<SavedConfig> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment) {
  cfg.setup_completed = true;
  ApplyBuiltinMemberDatabase(cfg, deployment);
  if (cfg.server.port <= 0) cfg.server.port = kDefaultServerPort;
  if (cfg.monitoring.check_interval <= 0) cfg.monitoring.check_interval = kDefaultCheckInterval;
  if (TrimSpace(cfg.backend.base_url).empty()) cfg.backend.base_url = deployment.backend_base_url;

  auto yaml = TRY_WITH(EncodeConfigYaml(cfg), "序列化配置失败: ");
  // The key is on the disk before anything is sealed under it.
  const std::string passphrase = TRY(SealingPassphrase(DirectoryOf(path), deployment));

  const std::string enc_path = EncryptedConfigPath(path);
  TRY(EncryptConfigToFile(yaml, enc_path, enc_path + ".tmp", passphrase));
  SavedConfig saved;
  if (!path.empty()) {
    if (auto removed = RemovePlainConfigFile(path); !removed) saved.plain_file_kept = removed.error();
  }
  return saved;
}

}  // namespace tidewell
