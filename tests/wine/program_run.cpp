/*
 * Runs a program as a separate process in a throwaway folder and lets a test watch it from
 * outside: its exit code, its standard error, its windows and the ports it accepts on. ProgramRun
 * holds the process handle from construction to destruction, and its destructor ends a program
 * that still runs. Declare the ScratchFolder before the ProgramRun that works in it, so that the
 * process is gone before the folder is removed.
 */
#include "program_run.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "wine_check.h"

namespace tidewell {

namespace {

SOCKET LoopbackSocket() {
  // Winsock is started once; if that failed, every later call returns INVALID_SOCKET too.
  static const bool kStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return kStarted ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

}  // namespace

ScratchFolder::ScratchFolder(const wchar_t* name)
    : path_(TemporaryDirectory() + name + L"-" + std::to_wstring(GetCurrentProcessId())) {
  // The process id in the name keeps test programs running side by side apart. A folder left under
  // the same name is cleared first, so the case starts empty.
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

bool ScratchFolder::Write(const wchar_t* name, std::string_view text) const { return WriteFileBytes(File(name), text); }

std::string ScratchFolder::Read(const wchar_t* name) const { return ReadFileBytes(File(name)); }

bool ScratchFolder::HoldProgram() const {
  return CopyFileW((TestProgramFolder() + L"\\tidewell.exe").c_str(), File(L"tidewell.exe").c_str(), FALSE) != 0;
}

std::wstring TestProgramFolder() {
  const std::wstring exe = ThisExecutable();
  return exe.substr(0, exe.find_last_of(L"\\/"));
}

// The socket is closed before returning, so another program could take the port before the caller
// uses it. 0 means that binding or reading the port back failed.
int FreeLoopbackPort() {
  SOCKET sock = LoopbackSocket();
  sockaddr_in a = LoopbackAddress(0);
  int port = 0;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    int length = sizeof a;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &length) == 0) port = ntohs(a.sin_port);
  }
  ::closesocket(sock);
  return port;
}

bool LoopbackAccepts(int port) {
  SOCKET sock = LoopbackSocket();
  sockaddr_in a = LoopbackAddress(port);
  const bool accepted = ::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::closesocket(sock);
  return accepted;
}

ProgramRun::ProgramRun(const std::wstring& exe, const std::wstring& working_folder, const wchar_t* tag)
    : stderr_path_(working_folder + L"\\stderr-" + tag + L".txt") {
  // The TRUE here makes the file handle inheritable, and the TRUE passed to CreateProcessW lets
  // the child inherit it; standard error needs both.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE err = CreateFileW(stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err;
  // Quoted so that a path with spaces stays one argument, and kept in a string of its own because
  // CreateProcessW may write to the command line buffer.
  std::wstring command = L"\"" + exe + L"\"";
  PROCESS_INFORMATION started{};
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, working_folder.c_str(), &startup,
                     &started)) {
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
  }
  // The child has its own inherited handle, so closing this one does not cut off its output.
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
}

ProgramRun::~ProgramRun() {
  if (process_ == nullptr) return;
  if (Running()) {
    TerminateProcess(process_, 9);
    // TerminateProcess returns before the process is gone; wait up to 10 s for it to let go of its
    // files and working folder.
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

bool ProgramRun::Running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::optional<DWORD> ProgramRun::WaitExit(DWORD limit_ms) {
  if (process_ == nullptr) return std::nullopt;
  // Running() is also false for a program that never started, hence the check above. nullopt
  // therefore means either not started or still running at the limit.
  if (!PumpUntil([this] { return !Running(); }, limit_ms)) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::string ProgramRun::StderrText() const { return ReadFileBytes(stderr_path_); }

HWND WaitForProcessWindow(DWORD process_id, const wchar_t* window_class, const wchar_t* title, DWORD limit_ms) {
  HWND found = nullptr;
  PumpUntil(
      [&] {
        // Each window found is where the next search starts, so windows of other processes with
        // the same class and title are passed over.
        for (HWND w = FindWindowExW(nullptr, nullptr, window_class, title); w != nullptr && found == nullptr;
             w = FindWindowExW(nullptr, w, window_class, title)) {
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner == process_id) found = w;
        }
        return found != nullptr;
      },
      limit_ms);
  return found;
}

}  // namespace tidewell
