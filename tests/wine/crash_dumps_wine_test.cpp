// After a crash: copies of this program install the crash handler and fault (an access
// violation, a C++ exception nobody catches, abort()); each leaves one minidump naming its
// exception, the folder keeps the newest five, and the next start names the newest once.
// The restart's arguments carry the working directory through Windows' command-line rules.

#include "wine_check.h"

#include <dbghelp.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "shell/platform/windows/crash_dumps.h"
#include "shell/platform/windows/restart_registration.h"

namespace tidewell {

namespace {

constexpr const wchar_t* kAeDebugKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";

// After our handler Wine hands an unhandled exception to its debugger, which would put a
// dialog on the test display and wait. A debugger that cannot be started ends the faulting
// program at once, as Windows' error reporting would; the prefix's own comes back after.
class NoCrashDebugger {
 public:
  NoCrashDebugger() {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAeDebugKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExW(key_, L"Debugger", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
      saved_.assign(buffer, size / sizeof(wchar_t));
      saved_type_ = type;
      had_value_ = true;
    }
    const wchar_t missing[] = L"C:\\tidewell-no-such-debugger.exe %ld %ld";
    RegSetValueExW(key_, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
  }
  ~NoCrashDebugger() {
    if (had_value_) {
      RegSetValueExW(key_, L"Debugger", 0, saved_type_, reinterpret_cast<const BYTE*>(saved_.data()),
                     static_cast<DWORD>(saved_.size() * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key_, L"Debugger");
    }
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  std::wstring saved_;
  DWORD saved_type_ = REG_SZ;
  bool had_value_ = false;
};

std::vector<std::wstring> FilesIn(const std::wstring& folder) { return Entries(folder, EntryKind::kFiles); }

void RemoveFolder(const std::wstring& folder) {
  for (const auto& name : FilesIn(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

// Runs a copy of this program that installs the handler for `folder` and crashes `how`; its
// exit code, or 0 when it could not be run or did not end.
DWORD RunCrashingCopy(const std::wstring& folder, const wchar_t* how) {
  std::wstring command = L"\"" + ThisExecutable() + L"\" /crash \"" + folder + L"\" " + how;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(ThisExecutable().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return 0;
  }
  DWORD code = 0;
  if (WaitForSingleObject(started.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return code;
}

// The exception code that the dump's exception stream names, or 0 without one.
DWORD DumpedExceptionCode(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  DWORD code = 0;
  MINIDUMP_DIRECTORY* directory = nullptr;
  void* stream = nullptr;
  ULONG size = 0;
  if (view != nullptr && MiniDumpReadDumpStream(view, ExceptionStream, &directory, &stream, &size) &&
      size >= sizeof(MINIDUMP_EXCEPTION_STREAM)) {
    code = static_cast<MINIDUMP_EXCEPTION_STREAM*>(stream)->ExceptionRecord.ExceptionCode;
  }
  if (view != nullptr) UnmapViewOfFile(view);
  if (mapping != nullptr) CloseHandle(mapping);
  CloseHandle(file);
  return code;
}

std::vector<std::wstring> SplitArguments(const std::wstring& command_line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  return arguments;
}

void TouchFile(const std::wstring& path, int minutes_ago) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER when{{now.dwLowDateTime, now.dwHighDateTime}};
  when.QuadPart -= static_cast<ULONGLONG>(minutes_ago) * 60 * 10'000'000;
  FILETIME stamp{when.LowPart, when.HighPart};
  SetFileTime(file, nullptr, nullptr, &stamp);
  CloseHandle(file);
}

}  // namespace

int RunCrashingChild(const std::wstring& folder, const std::wstring& how) {
  InstallCrashHandler(folder);
  if (how == L"throw") throw std::runtime_error("nobody catches this");
  if (how == L"abort") std::abort();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}

WINE_CASE(crash_dumps, each_crash_leaves_one_dump_and_the_folder_keeps_the_newest_five) {
  const std::wstring parent = TemporaryDirectory() + L"tidewell-潮汐-crash-test";
  const std::wstring folder = parent + L"\\crashes";
  RemoveFolder(folder);
  RemoveDirectoryW(parent.c_str());
  NoCrashDebugger no_debugger;

  struct Crash {
    const wchar_t* how;
    DWORD exception;
  };
  const Crash crashes[] = {
      {L"fault", EXCEPTION_ACCESS_VIOLATION}, {L"throw", kRuntimeAbortCode},
      {L"abort", kRuntimeAbortCode},          {L"fault", EXCEPTION_ACCESS_VIOLATION},
      {L"fault", EXCEPTION_ACCESS_VIOLATION}, {L"fault", EXCEPTION_ACCESS_VIOLATION},
      {L"throw", kRuntimeAbortCode},
  };
  std::vector<std::wstring> written;  // every dump, oldest first
  for (const auto& crash : crashes) {
    std::vector<std::wstring> before = FilesIn(folder);
    DWORD exit_code = RunCrashingCopy(folder, crash.how);
    // The crash ended the program with its exception, as Windows ends a crashed program.
    CHECK_EQ(fmt::format("{}: 0x{:08X}", Narrow(crash.how), exit_code),
             fmt::format("{}: 0x{:08X}", Narrow(crash.how), crash.exception));
    std::vector<std::wstring> after = FilesIn(folder);
    std::vector<std::wstring> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    REQUIRE_EQ(added.size(), size_t{1});
    const std::wstring& dump = added[0];
    CHECK(dump.starts_with(L"tidewell-") && dump.ends_with(L".dmp"));
    CHECK_EQ(ReadFileBytes(folder + L"\\" + dump).substr(0, 4), std::string("MDMP"));
    CHECK_EQ(fmt::format("{:08X}", DumpedExceptionCode(folder + L"\\" + dump)), fmt::format("{:08X}", crash.exception));
    written.push_back(dump);
    // Whole dumps only, and never more than five of them.
    std::vector<std::wstring> kept(written.end() - std::min(written.size(), kKeptCrashDumps), written.end());
    std::sort(kept.begin(), kept.end());
    CHECK(FilesIn(folder) == kept);
  }
  RemoveFolder(folder);
  RemoveDirectoryW(parent.c_str());
}

WINE_CASE(crash_dumps, the_next_start_names_the_newest_dump_once) {
  const std::wstring folder = TemporaryDirectory() + L"tidewell-crash-report-test";
  RemoveFolder(folder);
  CHECK(TakeUnreportedCrashDump(folder).empty());  // no folder yet
  REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
  CHECK(TakeUnreportedCrashDump(folder).empty());  // nothing in it

  TouchFile(folder + L"\\tidewell-20261201-100000-000-11.dmp", 30);
  TouchFile(folder + L"\\tidewell-20261201-110000-000-12.dmp", 20);
  // Not dumps of ours, or not whole: never named, however new.
  TouchFile(folder + L"\\tidewell-20261201-120000-000-13.dmp.part", 1);
  TouchFile(folder + L"\\other.dmp", 1);
  CHECK_EQ(TakeUnreportedCrashDump(folder), folder + L"\\tidewell-20261201-110000-000-12.dmp");
  CHECK_EQ(TakeUnreportedCrashDump(folder), std::wstring());

  TouchFile(folder + L"\\tidewell-20261201-130000-000-14.dmp", 0);
  CHECK_EQ(TakeUnreportedCrashDump(folder), folder + L"\\tidewell-20261201-130000-000-14.dmp");
  CHECK_EQ(TakeUnreportedCrashDump(folder), std::wstring());
  RemoveFolder(folder);
}

WINE_CASE(crash_dumps, restart_arguments_carry_the_working_directory) {
  const std::wstring folders[] = {
      L"C:\\Users\\潮汐\\AppData\\Local\\Programs\\Tidewell",
      L"C:\\My Cafe\\Tidewell",
      L"C:\\",
      L"D:\\trailing space \\",
      L"\\\\server\\share\\Tide well",
  };
  for (const auto& folder : folders) {
    std::wstring arguments = RestartArguments(folder);
    CHECK_EQ(RestartWorkingDirectory(SplitArguments(L"tidewell.exe " + arguments)), folder);
  }
  // Any other start is no restart.
  CHECK_EQ(RestartWorkingDirectory({}), std::wstring());
  CHECK_EQ(RestartWorkingDirectory({L"/restart-in"}), std::wstring());
  CHECK_EQ(RestartWorkingDirectory({L"/other", L"C:\\"}), std::wstring());
  CHECK_EQ(RestartWorkingDirectory({L"/restart-in", L"C:\\", L"more"}), std::wstring());
}

}  // namespace tidewell
