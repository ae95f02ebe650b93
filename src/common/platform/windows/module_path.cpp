#include "common/platform/windows/module_path.h"

#include <windows.h>

namespace tidewell {

std::wstring ModuleFileNameW() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    // Truncated: try again with room to spare (long paths reach 32767 units).
    if (path.size() >= 32768) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return {};
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tidewell
