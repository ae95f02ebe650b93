// The installation's key on Windows: sealed by DPAPI for the signed-in user (the key that seals
// it comes from the user's logon credentials, so another account, or the file copied to another
// PC, cannot open it), in a file under %LOCALAPPDATA%\Tidewell, the user's own profile folder.

#include <windows.h>

#include <wincrypt.h>

#include <climits>
#include <memory>

#include "common/file_io.h"
#include "common/platform/windows/long_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "config/installation_key.h"

namespace tidewell {

namespace {

// What DPAPI hands back is the caller's to free with LocalFree.
struct LocalFreer {
  void operator()(BYTE* bytes) const { LocalFree(bytes); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreer>;

// Tells the blob's purpose to whoever inspects it; DPAPI keeps it beside the sealed bytes.
constexpr const wchar_t* kBlobDescription = L"Tidewell configuration key";

Result<std::wstring> LocalAppDataFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH)
    return std::unexpected(MakeError("无法确定用户的本地应用数据文件夹: 没有设置 LOCALAPPDATA"));
  return std::wstring(buffer, length);
}

DATA_BLOB BlobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> InstallationKeyPath(const std::string& installation_folder) {
  const std::wstring local = TRY(LocalAppDataFolder());
  // "/" before the names of our own, as the program's paths have it everywhere.
  return ToUtf8(local) + "/Tidewell/" + InstallationKeyName(FolderIdentity(installation_folder));
}

Result<std::string> ReadInstallationKey(const std::string& key_path) {
  const std::string sealed = TRY(ReadWholeFile(key_path));
  if (sealed.size() > ULONG_MAX)
    return std::unexpected(MakeError(key_path + ": 密钥文件内容无效", ErrorKind::kInvalidInput));
  DATA_BLOB in = BlobOf(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Sealed for another user, on another PC, or damaged: nothing this user can ever open.
    Error cause = WindowsError(GetLastError());
    return std::unexpected(WrapError(key_path + ": 密钥文件无法解封: ", cause.Message(), ErrorKind::kInvalidInput));
  }
  LocalBytes owned(out.pbData);
  std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
  auto key = InstallationKeyFromText(text);
  SecureZeroMemory(text.data(), text.size());
  SecureZeroMemory(out.pbData, out.cbData);
  if (!key) return std::unexpected(WrapError(key_path + ": ", key.error()));
  return key;
}

Result<> KeepInstallationKey(const std::string& key_path, std::string_view passphrase) {
  const std::string folder = DirectoryOf(key_path);
  // %LOCALAPPDATA% is the user's own (the user, SYSTEM and the administrators), and a folder made
  // in it takes those rights.
  if (!CreateDirectoryW(ToWide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(WindowsError(GetLastError(), "mkdir", folder));
  DATA_BLOB in = BlobOf(passphrase);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, kBlobDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::unexpected(WrapError("密钥封存失败: ", WindowsError(GetLastError())));
  LocalBytes owned(out.pbData);
  const std::string_view sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  return ReplaceFileDurably(key_path, key_path + ".tmp", sealed, 0600, "写入密钥文件失败: ");
}

}  // namespace tidewell
