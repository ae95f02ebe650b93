// Removing the plain configuration file on Windows, where a file marked read-only (copied from
// a CD, or protected by hand) refuses DeleteFileW until the mark is cleared.

#include <windows.h>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "config/config_file.h"

namespace tidewell {

namespace {

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<> RemovePlainConfigFile(const std::string& path) {
  const std::wstring wide = ToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (IsMissing(code)) return {};
    return std::unexpected(WindowsError(code, "remove", path));
  }
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (read_only) {
    DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;  // valid only alone
    if (!SetFileAttributesW(wide.c_str(), writable))
      return std::unexpected(WindowsError(GetLastError(), "remove", path));
  }
  if (DeleteFileW(wide.c_str())) return {};
  const DWORD code = GetLastError();
  if (IsMissing(code)) return {};
  // The file stays: as it was, read-only mark included.
  if (read_only) SetFileAttributesW(wide.c_str(), attributes);
  return std::unexpected(WindowsError(code, "remove", path));
}

}  // namespace tidewell
