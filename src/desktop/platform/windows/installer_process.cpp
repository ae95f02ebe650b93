#include "desktop/platform/windows/installer_process.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "common/platform/windows/win_handle.h"
#include "common/platform/windows/command_line.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

// How long a killed installer gets to release its file.
constexpr DWORD kKilledProcessGraceMs = 5000;

}  // namespace

Result<InstallerOutcome> RunInstaller(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                      std::chrono::milliseconds limit) {
  std::wstring command_line = QuotedCommandLine(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  // The program is named explicitly, so no search path decides which file runs.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return std::unexpected(WindowsError(GetLastError()));
  }
  UniqueHandle thread(started.hThread);
  const UniqueHandle process(started.hProcess);

  // Beyond what a DWORD counts, the limit is as good as none (INFINITE itself is no limit).
  const DWORD limit_ms = static_cast<DWORD>(std::clamp<int64_t>(limit.count(), 0, INFINITE - 1));
  switch (WaitForSingleObject(process.get(), limit_ms)) {
    case WAIT_OBJECT_0: break;
    case WAIT_TIMEOUT:
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), kKilledProcessGraceMs);
      return InstallerOutcome{InstallerEnd::kTimedOut, std::nullopt};
    default: return InstallerOutcome{InstallerEnd::kExited, WindowsError(GetLastError())};
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code))
    return InstallerOutcome{InstallerEnd::kExited, WindowsError(GetLastError())};
  if (code != 0) return InstallerOutcome{InstallerEnd::kExited, MakeError(fmt::format("exit status {}", code))};
  return InstallerOutcome{InstallerEnd::kExited, std::nullopt};
}

}  // namespace tidewell
