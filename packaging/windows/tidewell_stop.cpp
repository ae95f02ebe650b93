// tidewell-stop.exe PATH: ends every running process whose executable is PATH, for the setup
// program and the uninstaller before they replace or remove the program's files. Each is asked
// first: WM_QUIT to its threads ends the panel's message loop, and the program exits as when
// its window closes. One still running after a short wait (the browser fallback has no loop
// to end) is terminated. Other copies of the program, in other folders, are left alone.
// Exit status: 0 when none is left running, 1 when one could not be ended, 2 on wrong usage.

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kAskedWaitMs = 3000;
constexpr DWORD kTerminatedWaitMs = 5000;

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

std::wstring FullPath(const wchar_t* path) {
  wchar_t buffer[32768];
  DWORD length = GetFullPathNameW(path, 32768, buffer, nullptr);
  if (length == 0 || length >= 32768) return path;
  return std::wstring(buffer, length);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring ImagePath(DWORD pid) {
  HandleCloser process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.handle == nullptr) return {};
  wchar_t buffer[32768];
  DWORD length = 32768;
  if (!QueryFullProcessImageNameW(process.handle, 0, buffer, &length)) return {};
  return std::wstring(buffer, length);
}

std::vector<DWORD> ProcessesOf(const std::wstring& exe) {
  std::vector<DWORD> found;
  HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.handle == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.handle, &entry); more; more = Process32NextW(snapshot.handle, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    if (SamePath(ImagePath(entry.th32ProcessID), exe)) found.push_back(entry.th32ProcessID);
  }
  return found;
}

void AskToQuit(DWORD pid) {
  HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
  if (snapshot.handle == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.handle, &entry); more; more = Thread32Next(snapshot.handle, &entry)) {
    if (entry.th32OwnerProcessID == pid) PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: tidewell-stop.exe PATH-OF-TIDEWELL.EXE\n", stderr);
    return 2;
  }
  const std::wstring exe = FullPath(argv[1]);
  bool all_ended = true;
  for (DWORD pid : ProcessesOf(exe)) {
    HandleCloser process{OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)};
    if (process.handle == nullptr) {
      all_ended = false;
      continue;
    }
    AskToQuit(pid);
    if (WaitForSingleObject(process.handle, kAskedWaitMs) == WAIT_OBJECT_0) continue;
    TerminateProcess(process.handle, 1);
    if (WaitForSingleObject(process.handle, kTerminatedWaitMs) != WAIT_OBJECT_0) all_ended = false;
  }
  return all_ended ? 0 : 1;
}
