// Files on Windows: wide-character paths, FlushFileBuffers and a write-through MoveFileExW.
// Paths arrive in UTF-8 with "/" or "\" between their parts; Win32 takes either.

#include "common/file_io.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace {

// Closes the handle on every way out.
struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit FileHandle(HANDLE h) : handle(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  bool valid() const { return handle != INVALID_HANDLE_VALUE; }
  void close() {
    if (valid()) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
};

bool writeAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes at most a DWORD's worth at a time.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  // Others may keep writing or replacing the file meanwhile, as on Linux.
  FileHandle f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return std::unexpected(windowsError(GetLastError(), "open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.handle, buf, sizeof buf, &n, nullptr)) return std::unexpected(windowsError(GetLastError(), "read", path));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// `mode` has no counterpart here: the new file takes the permissions of its folder, which
// belongs to the user who installed the program.
Result<> ReplaceFileDurably(const std::string& path, const std::string& tmpPath, std::string_view data, mode_t,
                            std::string_view renameFailureText) {
  const std::wstring tmpWide = toWide(tmpPath);
  {
    FileHandle f(CreateFileW(tmpWide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return std::unexpected(windowsError(GetLastError(), "open", tmpPath));
    if (!writeAll(f.handle, data) || !FlushFileBuffers(f.handle)) {
      Error e = windowsError(GetLastError(), "write", tmpPath);
      f.close();
      DeleteFileW(tmpWide.c_str());
      return std::unexpected(e);
    }
  }
  // Write-through: the call returns only once the new name is on the disk, which stands in for
  // the directory flush of POSIX systems.
  if (!MoveFileExW(tmpWide.c_str(), toWide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = windowsError(GetLastError(), "rename", tmpPath + " " + path);
    DeleteFileW(tmpWide.c_str());
    return std::unexpected(wrapError(std::string(renameFailureText), e));
  }
  return {};
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path) { DeleteFileW(toWide(path).c_str()); }

Result<std::string> ExecutablePath() {
  std::wstring path = ModuleFileNameW();
  if (path.empty()) return std::unexpected(windowsError(GetLastError(), "GetModuleFileNameW", "(this program)"));
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return toUtf8(path);
}

Result<AppendFile> AppendFile::Open(const std::string& path) {
  // FILE_APPEND_DATA alone makes every write land at the end, also across processes; the
  // sharing lets another program read the file, or append to it, while this one runs.
  HANDLE h = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(windowsError(GetLastError(), "open", path));
  return AppendFile(reinterpret_cast<intptr_t>(h));
}

AppendFile::~AppendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::Append(std::string_view bytes) {
  if (handle_ != -1) (void)writeAll(reinterpret_cast<HANDLE>(handle_), bytes);
}
