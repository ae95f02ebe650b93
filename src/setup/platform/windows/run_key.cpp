// Run at logon on Windows: the "Tidewell" value under the current user's Run key.

#include <windows.h>

#include <string>
#include <string_view>

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "setup/platform/windows/run_command_line.h"
#include "setup/run_at_startup.h"

namespace tidewell {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValueName = L"Tidewell";
constexpr const char* kRunKeyOpenFailed = "打开注册表 Run 键失败: ";

struct RunKey {
  HKEY key = nullptr;
  ~RunKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

Result<> SetRunAtStartup(bool enabled) {
  std::wstring executable = ModuleFileNameW();
  if (executable.empty()) return std::unexpected(MakeError("无法确定程序的路径: " + WindowsErrorText(GetLastError())));
  RunKey run;
  // The key is opened, never created: every user profile has it, and one without it is
  // reported rather than changed.
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &run.key);
  if (opened != ERROR_SUCCESS) {
    run.key = nullptr;
    return std::unexpected(MakeError(std::string(kRunKeyOpenFailed) + WindowsErrorText(static_cast<DWORD>(opened))));
  }
  if (enabled) {
    std::wstring command = ToWide(WindowsRunCommandLine(ToUtf8(executable)));
    // The size counts the terminating NUL.
    auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    LSTATUS written =
        RegSetValueExW(run.key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    if (written != ERROR_SUCCESS) {
      return std::unexpected(MakeError("写入注册表 Run 值失败: " + WindowsErrorText(static_cast<DWORD>(written))));
    }
    return {};
  }
  LSTATUS deleted = RegDeleteValueW(run.key, kRunValueName);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(MakeError("删除注册表 Run 值失败: " + WindowsErrorText(static_cast<DWORD>(deleted))));
  }
  return {};
}

}  // namespace tidewell
