#include "shell/platform/windows/crash_dumps.h"

#include <windows.h>

#include <dbghelp.h>
#include <shlobj.h>

#include <algorithm>
#include <csignal>
#include <cwchar>
#include <exception>
#include <vector>

#include "common/file_io.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/win_handle.h"

namespace tidewell {

namespace {

// How long a crashing thread waits for its dump before Windows takes over anyway.
constexpr DWORD kDumpWaitMs = 60 * 1000;
constexpr const wchar_t* kReportedMarker = L"reported.txt";
// How GCC's unwinder raises a C++ exception on Windows ("GCC" with flag bits in the top byte).
constexpr DWORD kGccThrowCode = 0x20474343;
constexpr DWORD kGccExceptionMask = 0x20FFFFFF;

struct DumpFile {
  std::wstring name;
  FILETIME written;
};

// Our dumps in `folder`, oldest first.
std::vector<DumpFile> ListDumps(const std::wstring& folder) {
  std::vector<DumpFile> dumps;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\tidewell-*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return dumps;
  do {
    std::wstring_view name(found.cFileName);
    // The pattern also matches longer extensions that begin with "dmp".
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name.ends_with(L".dmp")) {
      dumps.push_back({std::wstring(name), found.ftLastWriteTime});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(dumps.begin(), dumps.end(), [](const DumpFile& a, const DumpFile& b) {
    LONG order = CompareFileTime(&a.written, &b.written);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  return dumps;
}

void PruneDumps(const std::wstring& folder) {
  std::vector<DumpFile> dumps = ListDumps(folder);
  for (size_t i = 0; i + kKeptCrashDumps < dumps.size(); ++i) DeleteFileW((folder + L"\\" + dumps[i].name).c_str());
}

// What the crashing thread hands to the writer. The writer is started before any crash: a
// crashing thread may have no stack left (a stack overflow) and its heap may be in any state.
struct CrashHandoff {
  std::wstring folder;
  HANDLE request = nullptr;  // auto-reset: a crash to write
  HANDLE written = nullptr;  // manual-reset: the dump is done, for every crashing thread
  EXCEPTION_POINTERS* exception = nullptr;
  DWORD thread_id = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;
  LONG claimed = 0;
};
CrashHandoff* handoff = nullptr;

void WriteDump(const CrashHandoff& crash) {
  CreateDirectoryW(crash.folder.c_str(), nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[96];
  swprintf(name, std::size(name), L"tidewell-%04u%02u%02u-%02u%02u%02u-%03u-%lu.dmp", now.wYear, now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId());
  const std::wstring path = crash.folder + L"\\" + name;
  // Written under another name and renamed when complete: a dump that is there is whole.
  const std::wstring partial = path + L".part";
  {
    UniqueHandle file = AdoptHandle(
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    MINIDUMP_EXCEPTION_INFORMATION where{crash.thread_id, crash.exception, FALSE};
    auto kind = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
    if (!MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), kind, &where, nullptr, nullptr)) {
      file.reset();
      DeleteFileW(partial.c_str());
      return;
    }
  }
  if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(partial.c_str());
  PruneDumps(crash.folder);
}

DWORD WINAPI DumpWriter(void*) {
  WaitForSingleObject(handoff->request, INFINITE);
  WriteDump(*handoff);
  SetEvent(handoff->written);
  return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  // A C++ exception that no frame catches reaches here first as GCC's own exception. Going
  // on lets the C++ runtime call std::terminate, which raises kRuntimeAbortCode from where
  // it was thrown: that is the crash to dump.
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if ((record->ExceptionCode & kGccExceptionMask) == kGccThrowCode &&
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (InterlockedExchange(&handoff->claimed, 1) == 0) {
    handoff->exception = exception;
    handoff->thread_id = GetCurrentThreadId();
    if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
      // No stack left here to write with: the writer, started beforehand, has its own.
      SetEvent(handoff->request);
    } else {
      // Written on the crashing thread itself while its stack is usable: nothing else has to
      // be woken in a process whose state nobody knows.
      WriteDump(*handoff);
      SetEvent(handoff->written);
    }
  }
  // A second thread that crashes meanwhile waits too: the process must not end mid-dump.
  WaitForSingleObject(handoff->written, kDumpWaitMs);
  // Windows' error reporting goes on from here, and with it the restart.
  if (handoff->previous != nullptr) return handoff->previous(exception);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Where the C++ runtime would end the process quietly: the crash goes the way of every other.
[[noreturn]] void RaiseRuntimeAbort() {
  RaiseException(kRuntimeAbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::_Exit(3);
}

}  // namespace

std::wstring DefaultCrashFolder() {
  wchar_t* local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local != nullptr) {
    folder = std::wstring(local) + L"\\Tidewell\\crashes";
  }
  CoTaskMemFree(local);
  return folder;
}

void InstallCrashHandler(const std::wstring& folder) {
  if (handoff != nullptr || folder.empty()) return;
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Lives as long as the process, as does its writer.
  auto* crash = new CrashHandoff{folder, CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                 CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (crash->request == nullptr || crash->written == nullptr) return;
  handoff = crash;
  // A dump needs no symbols. A dbghelp that finds the process not yet known to it may load
  // every module's symbols first (Wine's does, for half a minute): it is made known here, with
  // nothing loaded.
  SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  SymInitializeW(GetCurrentProcess(), nullptr, FALSE);
  HANDLE writer = CreateThread(nullptr, 0, DumpWriter, nullptr, 0, nullptr);
  if (writer == nullptr) {
    handoff = nullptr;
    return;
  }
  // Never joined: a crash may come at any moment up to the process's end, so the writer must
  // outlive everything else; nothing waits on its handle.
  CloseHandle(writer);
  handoff->previous = SetUnhandledExceptionFilter(OnUnhandledException);
  std::set_terminate([] { RaiseRuntimeAbort(); });
  std::signal(SIGABRT, [](int) { RaiseRuntimeAbort(); });
}

std::wstring TakeUnreportedCrashDump(const std::wstring& folder) {
  std::vector<DumpFile> dumps = ListDumps(folder);
  if (dumps.empty()) return {};
  const std::wstring& newest = dumps.back().name;
  const std::string marker = ToUtf8(folder + L"\\" + kReportedMarker);
  const std::string newest_utf8 = ToUtf8(newest);
  if (auto reported = ReadWholeFile(marker); reported && *reported == newest_utf8) return {};
  // A marker that cannot be written names the same dump again next time: better than never.
  (void)ReplaceFileDurably(marker, marker + ".new", newest_utf8, 0644, "");
  return folder + L"\\" + newest;
}

}  // namespace tidewell
