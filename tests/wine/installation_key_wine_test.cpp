// The installation's own key on Windows: sealed by DPAPI for this user under %LOCALAPPDATA%,
// read back the same and never kept in clear; a save without a named passphrase seals under it;
// a read-only plain config.yaml is removed after a save, and one that cannot be is told.

#include "wine_check.h"

#include <wincrypt.h>

#include <algorithm>

#include "common/file_io.h"
#include "config/config_file.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "config/installation_key.h"

namespace tidewell {

namespace {

// %LOCALAPPDATA% pointed at a folder of the case for as long as it runs, so that the keys it
// makes stay out of the prefix's own profile.
class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::string& folder) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) before_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(L"LOCALAPPDATA", Widen(folder).c_str());
  }
  ~ScopedLocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", before_.empty() ? nullptr : before_.c_str()); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::wstring before_;
};

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// What DPAPI itself opens the blob to, without the program's code.
std::string UnprotectIndependently(const std::string& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return "<not opened>";
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace

WINE_CASE(installation_key, dpapi_keeps_the_key_for_this_user_and_gives_it_back_the_same) {
  const std::string root = FreshUtf8Folder("潮汐-本机密钥");
  ScopedLocalAppData local(root + "/本地");
  CreateDirectoryW(Widen(root + "/本地").c_str(), nullptr);
  const std::string installation = root + "/安装";
  CreateDirectoryW(Widen(installation).c_str(), nullptr);
  CreateDirectoryW(Widen(root + "/另一个").c_str(), nullptr);

  auto key_path = InstallationKeyPath(installation);
  REQUIRE(key_path.has_value());
  const std::string expected_prefix = root + "/本地/Tidewell/config-key-";
  CHECK_EQ(key_path->substr(0, expected_prefix.size()), expected_prefix);
  CHECK_EQ(key_path->size(), expected_prefix.size() + 16);
  // Windows ignores case and takes either separator: one folder, one key.
  for (const std::string& spelling : {Upper(installation), Backslashed(installation) + "\\", installation + "/"})
    CHECK_EQ(InstallationKeyPath(spelling).value_or(""), *key_path);
  CHECK(InstallationKeyPath(root + "/另一个").value_or("") != *key_path);

  auto key = NewInstallationKey();
  REQUIRE(key.has_value());
  REQUIRE(KeepInstallationKey(*key_path, *key).has_value());
  const std::string blob = ReadFileBytes(Widen(*key_path));
  CHECK(!blob.empty());
  CHECK(blob.find(*key) == std::string::npos);
  CHECK_EQ(UnprotectIndependently(blob), *key);
  CHECK_EQ(ReadInstallationKey(*key_path).value_or("<error>"), *key);
  CHECK(!FileExists(*key_path + ".tmp"));

  // A blob DPAPI cannot open is no key, told apart from a missing one.
  for (const std::string& damaged : {blob.substr(0, blob.size() / 2), std::string("not a sealed key")}) {
    WriteFileBytes(Widen(*key_path), damaged);
    auto unopened = ReadInstallationKey(*key_path);
    REQUIRE(!unopened.has_value());
    CHECK_EQ(static_cast<int>(unopened.error().kind), static_cast<int>(ErrorKind::kInvalidInput));
  }
  auto missing = ReadInstallationKey(*key_path + "-none");
  REQUIRE(!missing.has_value());
  CHECK(IsNotExist(missing.error()));
}

WINE_CASE(installation_key, a_save_without_a_named_passphrase_is_sealed_under_the_key_and_read_back) {
  const std::string root = FreshUtf8Folder("潮汐-无口令保存");
  ScopedLocalAppData local(root);
  const std::string installation = root + "/安装";
  CreateDirectoryW(Widen(installation).c_str(), nullptr);
  const std::string path = installation + "/config.yaml";
  const DeploymentSettings deployment = BuiltinDeployment();

  Config c = DefaultConfig(deployment);
  c.store_id = "门店-7";
  c.backend.auth = {"store-7", "s3cret"};
  REQUIRE(SaveConfig(path, c, deployment).has_value());

  auto sealed = Base64Decode(ReadWholeFile(path + ".enc").value_or(""));
  REQUIRE(sealed.has_value());
  CHECK(!DecryptData(*sealed, deployment.config_passphrase).has_value());
  auto key = ReadInstallationKey(InstallationKeyPath(installation).value_or(""));
  REQUIRE(key.has_value());
  CHECK(DecryptData(*sealed, *key).has_value());
  auto loaded = LoadConfig(path, deployment);
  REQUIRE(loaded.has_value());
  CHECK_EQ((*loaded)->store_id, std::string("门店-7"));
  CHECK_EQ((*loaded)->backend.auth.password, std::string("s3cret"));
}

WINE_CASE(installation_key, a_read_only_plain_file_is_removed_and_one_that_stays_is_told) {
  const std::string root = FreshUtf8Folder("潮汐-明文删除");
  const std::string path = root + "/config.yaml";
  auto chain = ParseDeployment("config_passphrase: \"chain-passphrase-0123456789-abcdefgh\"\n", BuiltinDeployment());
  REQUIRE(chain.has_value());

  WriteFileBytes(Widen(path), "store_id: 门店-7\n");
  REQUIRE(SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
  Config c = DefaultConfig(*chain);
  auto saved = SaveConfig(path, c, *chain);
  REQUIRE(saved.has_value());
  CHECK(!saved->plain_file_kept.has_value());
  CHECK(!FileExists(path));
  CHECK(FileExists(path + ".enc"));

  // Held open by another program that allows no delete: it stays, read-only as it was, and the
  // save says why.
  WriteFileBytes(Widen(path), "store_id: 门店-7\n");
  REQUIRE(SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE held = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  REQUIRE(held != INVALID_HANDLE_VALUE);
  auto kept = SaveConfig(path, c, *chain);
  CloseHandle(held);
  REQUIRE(kept.has_value());
  REQUIRE(kept->plain_file_kept.has_value());
  const std::string message = kept->plain_file_kept->Message();
  CHECK_EQ(message.substr(0, ("remove " + path + ": ").size()), "remove " + path + ": ");
  CHECK(FileExists(path));
  CHECK((GetFileAttributesW(Widen(path).c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
  CHECK(RemovePlainConfigFile(path).has_value());
  CHECK(!FileExists(path));
}

}  // namespace tidewell
