#include "shell/process_start.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/windows/utf16.h"
#include "common/logger.h"
#include "shell/platform/windows/crash_dumps.h"
#include "shell/platform/windows/restart_registration.h"

namespace tidewell {

namespace {

constexpr const char* kEarlierCrashLine = "⚠️ 上次运行异常退出，诊断文件已保存:";

// The process's arguments, without the program itself.
std::vector<std::wstring> ProcessArguments() {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  return arguments;
}

}  // namespace

void PrepareProcess() {
  // First of all: a DLL loaded by name is looked for in System32 only, never in the program's
  // folder or the working directory, where a DLL named like a system library could have been
  // put. The system libraries that are not KnownDLLs are delay-loaded (cmake/delay-load.cmake),
  // so none of them has been loaded before this line.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // The C runtime would write "\r\n" for every "\n": a fatal stop's line on standard error is
  // to read the same on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  // Started again by Windows after a crash: back into the folder the crashed run worked in,
  // before app.log is opened there.
  if (std::wstring directory = RestartWorkingDirectory(ProcessArguments()); !directory.empty()) {
    SetCurrentDirectoryW(directory.c_str());
  }
  InstallCrashHandler(DefaultCrashFolder());
  // Without the registration the panel stays gone after a crash until the next logon; the
  // program runs the same either way.
  RegisterForRestart();
}

void ReportEarlierCrash(Logger& logger) {
  std::wstring dump = TakeUnreportedCrashDump(DefaultCrashFolder());
  if (!dump.empty()) logger.LogError(kEarlierCrashLine, ToUtf8(dump));
}

}  // namespace tidewell
