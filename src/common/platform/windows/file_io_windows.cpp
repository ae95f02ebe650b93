// Files on Windows: wide-character paths, FlushFileBuffers and a write-through MoveFileExW.
// Paths arrive in UTF-8 with "/" or "\" between their parts; Win32 takes either.

#include "common/file_io.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/owner_only_security.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/win_handle.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

bool WriteAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes at most a DWORD's worth at a time.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// A security descriptor owned by the user the program runs as, whose list grants full access to
// that user and to the system and nothing to anybody else; protected, so the folder's entries
// are not inherited.
Result<SddlSecurityDescriptor> OwnerOnlyDescriptor() {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(ThisProgramError(sid.error()));
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;;FA;;;" + *sid + L")(A;;FA;;;SY)";
  auto made = SddlSecurityDescriptor::FromText(sddl);
  if (!made) return std::unexpected(ThisProgramError(made.error()));
  return std::move(*made);
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  // Others may keep writing or replacing the file meanwhile, as on Linux.
  const UniqueHandle f = AdoptHandle(CreateFileW(ToWide(path).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return std::unexpected(WindowsError(GetLastError(), "open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr))
      return std::unexpected(WindowsError(GetLastError(), "read", path));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// `mode` has no counterpart here: the new file takes the permissions of its folder, which
// belongs to the user who installed the program.
Result<> ReplaceFileDurably(const std::string& path, const std::string& tmp_path, std::string_view data,
                            FilePermissions, std::string_view rename_failure_text) {
  const std::wstring tmp_wide = ToWide(tmp_path);
  {
    UniqueHandle f = AdoptHandle(
        CreateFileW(tmp_wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::unexpected(WindowsError(GetLastError(), "open", tmp_path));
    if (!WriteAll(f.get(), data) || !FlushFileBuffers(f.get())) {
      Error e = WindowsError(GetLastError(), "write", tmp_path);
      f.reset();
      DeleteFileW(tmp_wide.c_str());
      return std::unexpected(e);
    }
  }
  // Write-through: the call returns only once the new name is on the disk, which stands in for
  // the directory flush of POSIX systems.
  if (!MoveFileExW(tmp_wide.c_str(), ToWide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = WindowsError(GetLastError(), "rename", tmp_path + " " + path);
    DeleteFileW(tmp_wide.c_str());
    return std::unexpected(WrapError(std::string(rename_failure_text), e));
  }
  return {};
}

bool FileExists(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveFile(const std::string& path) { DeleteFileW(ToWide(path).c_str()); }

Result<std::string> ExecutablePath() {
  std::wstring path = ModuleFileNameW();
  if (path.empty()) return std::unexpected(WindowsError(GetLastError(), "GetModuleFileNameW", "(this program)"));
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return ToUtf8(path);
}

Result<AppendFile> AppendFile::Open(const std::string& path) {
  // A new file is the user's alone (the log names customers, masked, and the store's account);
  // one that exists keeps the security it has, as CreateFileW does with OPEN_ALWAYS.
  auto descriptor = OwnerOnlyDescriptor();
  if (!descriptor) return std::unexpected(WrapError("open " + path + ": ", descriptor.error()));
  SECURITY_ATTRIBUTES attributes = descriptor->Attributes();
  // FILE_APPEND_DATA alone makes every write land at the end, also across processes; the
  // sharing lets another program read the file, or append to it, while this one runs.
  HANDLE h = CreateFileW(ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(WindowsError(GetLastError(), "open", path));
  return AppendFile(reinterpret_cast<intptr_t>(h));
}

AppendFile::~AppendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::Append(std::string_view bytes) {
  if (handle_ != -1) (void)WriteAll(reinterpret_cast<HANDLE>(handle_), bytes);
}

}  // namespace tidewell
