// Run at logon on Windows: the "Tidewell" value under the current user's Run key.

#include <windows.h>

#include <string>
#include <string_view>

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "setup/run_at_startup.h"

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* runValueName = L"Tidewell";
constexpr const char* RunKeyOpenFailed = "打开注册表 Run 键失败: ";

struct RunKey {
  HKEY key = nullptr;
  ~RunKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

Result<> setRunAtStartup(bool enabled) {
  std::wstring executable = ModuleFileNameW();
  if (executable.empty()) return std::unexpected(makeError("无法确定程序的路径: " + windowsErrorText(GetLastError())));
  RunKey run;
  // The key is opened, never created: every user profile has it, and one without it is
  // reported rather than changed.
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &run.key);
  if (opened != ERROR_SUCCESS) {
    run.key = nullptr;
    return std::unexpected(makeError(std::string(RunKeyOpenFailed) + windowsErrorText(static_cast<DWORD>(opened))));
  }
  if (enabled) {
    std::wstring command = toWide(WindowsRunCommandLine(toUtf8(executable)));
    // The size counts the terminating NUL.
    auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    LSTATUS written =
        RegSetValueExW(run.key, runValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (written != ERROR_SUCCESS) {
      return std::unexpected(makeError("写入注册表 Run 值失败: " + windowsErrorText(static_cast<DWORD>(written))));
    }
    return {};
  }
  LSTATUS deleted = RegDeleteValueW(run.key, runValueName);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(makeError("删除注册表 Run 值失败: " + windowsErrorText(static_cast<DWORD>(deleted))));
  }
  return {};
}
