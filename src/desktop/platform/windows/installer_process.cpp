#include "desktop/platform/windows/installer_process.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/mutex.h"
#include "desktop/platform/windows/win_handle.h"
#include "common/platform/windows/command_line.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

// How long a killed installer gets to release its file.
constexpr DWORD kKilledProcessGraceMs = 5000;

// A buffer with room for one result: the waiter puts and never blocks, whether or not
// anybody still reads.
class OneSlot {
 public:
  void Put(std::optional<Error> failure) EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (filled_) return;
      failure_ = std::move(failure);
      filled_ = true;
    }
    ready_.NotifyAll();
  }

  // The result, or nothing when `limit` passed first.
  std::optional<std::optional<Error>> WaitFor(std::chrono::milliseconds limit) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!ready_.WaitFor(mutex_, limit, [this]() REQUIRES(mutex_) { return filled_; })) return std::nullopt;
    return failure_;
  }

 private:
  Mutex mutex_;
  CondVar ready_;
  bool filled_ GUARDED_BY(mutex_) = false;
  std::optional<Error> failure_ GUARDED_BY(mutex_);
};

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
  // Shared with the waiter, which may outlive this call when the time-out wins.
  auto process = std::make_shared<UniqueHandle>(started.hProcess);
  auto slot = std::make_shared<OneSlot>();

  std::thread([process, slot] {
    if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) {
      slot->Put(WindowsError(GetLastError()));
      return;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process->get(), &code)) {
      slot->Put(WindowsError(GetLastError()));
    } else if (code != 0) {
      slot->Put(MakeError(fmt::format("exit status {}", code)));
    } else {
      slot->Put(std::nullopt);
    }
  }).detach();

  if (auto result = slot->WaitFor(limit)) return InstallerOutcome{InstallerEnd::kExited, std::move(*result)};
  TerminateProcess(process->get(), 1);
  WaitForSingleObject(process->get(), kKilledProcessGraceMs);
  return InstallerOutcome{InstallerEnd::kTimedOut, std::nullopt};
}

}  // namespace tidewell
