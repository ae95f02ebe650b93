/*
 * Carries the working directory across a restart: registration writes it into the command line
 * behind a flag, and the restarted process reads it back from its arguments. The directory is read
 * at registration, so a restarted run must already be back in its folder, or the next restart
 * would carry the wrong one.
 */
#include "shell/platform/windows/restart_registration.h"

#include <windows.h>

#include "common/platform/windows/command_line.h"

namespace tidewell {

namespace {

constexpr const wchar_t* kRestartFlag = L"/restart-in";

std::wstring CurrentDirectory() {
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring directory(length, L'\0');
  length = GetCurrentDirectoryW(length, directory.data());
  // The first call counts the terminating null, the second does not: for C:\app 7, then 6.
  directory.resize(length);
  return directory;
}

}  // namespace

std::wstring RestartArguments(const std::wstring& working_directory) {
  return QuotedArgument(kRestartFlag) + L" " + QuotedArgument(working_directory);
}

std::wstring RestartWorkingDirectory(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 2 || arguments[0] != kRestartFlag) return {};
  return arguments[1];
}

bool RegisterForRestart() {
  std::wstring arguments = RestartArguments(CurrentDirectory());
  // Windows keeps at most RESTART_MAX_CMD_LINE characters; a longer folder restarts as is.
  if (arguments.size() >= RESTART_MAX_CMD_LINE) arguments.clear();
  return SUCCEEDED(RegisterApplicationRestart(arguments.empty() ? nullptr : arguments.c_str(),
                                              RESTART_NO_PATCH | RESTART_NO_REBOOT));
}

}  // namespace tidewell
