// The installation's key on Linux: a file only its user may read, in the user's configuration
// folder (the XDG base directory rules: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config).

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/file_io.h"
#include "config/installation_key.h"

namespace tidewell {

namespace {

constexpr const char* kKeyFolderName = "tidewell";

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

Result<std::string> HomeFolder() {
  if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return std::string(home);
  // A session without HOME (a service, a bare environment) still has a home in the password
  // database.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      IsAbsolute(found->pw_dir))
    return std::string(found->pw_dir);
  return std::unexpected(
      MakeError("无法确定用户的配置文件夹: 既没有设置 XDG_CONFIG_HOME 或 HOME，也查不到用户的主目录"));
}

Result<std::string> UserConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(xdg)) return std::string(xdg);
  return TRY(HomeFolder()) + "/.config";
}

// The folder as the system names it, whatever the spelling: links resolved, no "." or "..".
std::string FolderIdentity(const std::string& folder) {
  char resolved[PATH_MAX];
  std::string identity = ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
  while (identity.size() > 1 && identity.back() == '/') identity.pop_back();
  return identity;
}

// Makes `folder` and any missing folder above it, each new one readable by this user alone.
Result<> MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(OsError(ENOTDIR, "mkdir", folder));
  }
  if (const size_t slash = folder.find_last_of('/'); slash != std::string::npos && slash > 0)
    TRY(MakeFolders(folder.substr(0, slash)));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(OsError(errno, "mkdir", folder));
  return {};
}

}  // namespace

Result<std::string> InstallationKeyPath(const std::string& installation_folder) {
  return TRY(UserConfigFolder()) + "/" + kKeyFolderName + "/" +
         InstallationKeyName(FolderIdentity(installation_folder));
}

Result<std::string> ReadInstallationKey(const std::string& key_path) {
  auto text = TRY(ReadWholeFile(key_path));
  return TRY_WITH(InstallationKeyFromText(text), key_path + ": ");
}

Result<> KeepInstallationKey(const std::string& key_path, std::string_view passphrase) {
  const std::string folder = DirectoryOf(key_path);
  TRY(MakeFolders(folder));
  // A folder of that name made earlier with wider rights is narrowed to this user.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(OsError(errno, "chmod", folder));
  return ReplaceFileDurably(key_path, key_path + ".tmp", passphrase, 0600, "写入密钥文件失败: ");
}

}  // namespace tidewell
