#include "config/installation_key.h"

#include <fmt/format.h>

#include "config/crypto.h"

namespace tidewell {

namespace {

// 64 symbols: one byte's low six bits pick one with no bias. None of them needs quoting in
// YAML or a shell, should the passphrase ever be copied into a deployment.yaml.
constexpr std::string_view kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(kKeyAlphabet.size() == 64);

}  // namespace

std::string InstallationKeyName(std::string_view folder_identity) {
  const std::string digest = GenerateKey(folder_identity);
  std::string name = "config-key-";
  for (size_t i = 0; i < 8 && i < digest.size(); ++i)
    name += fmt::format("{:02x}", static_cast<unsigned char>(digest[i]));
  return name;
}

Result<std::string> NewInstallationKey() {
  std::string key = TRY(RandomBytes(kInstallationKeyLength));
  for (char& c : key) c = kKeyAlphabet[static_cast<unsigned char>(c) & 63];
  return key;
}

Result<std::string> InstallationKeyFromText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  bool printable = true;
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) printable = false;
  if (text.size() != kInstallationKeyLength || !printable)
    return std::unexpected(MakeError("密钥文件内容无效", ErrorKind::kInvalidInput));
  return std::string(text);
}

}  // namespace tidewell
