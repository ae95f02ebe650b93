// Run at logon on Windows: the "Tidewell" value under the current user's Run key.

#include <windows.h>

#include <string>
#include <string_view>

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/utf16.h"
#include "setup/run_at_startup.h"

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* runValueName = L"Tidewell";

struct RunKey {
  HKEY key = nullptr;
  ~RunKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

void setRunAtStartup(bool enabled) {
  std::wstring executable = ModuleFileNameW();
  if (executable.empty()) return;
  RunKey run;
  // The key is opened, never created: a profile without it gets no value, and no one is told.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &run.key) != ERROR_SUCCESS) {
    run.key = nullptr;
    return;
  }
  if (enabled) {
    std::wstring command = toWide(WindowsRunCommandLine(toUtf8(executable)));
    // The size counts the terminating NUL.
    auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(run.key, runValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
  } else {
    RegDeleteValueW(run.key, runValueName);
  }
}
