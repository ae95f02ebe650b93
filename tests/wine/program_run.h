#pragma once
// tidewell.exe started by a case as the staff start it: a copy in a folder of its own, or the
// program beside this test program, run in a working folder with standard error going to a
// file there.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// A new empty folder in the temporary directory, removed with what it holds by the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const wchar_t* name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring File(const wchar_t* name) const { return path_ + L"\\" + name; }
  bool Write(const wchar_t* name, std::string_view text) const;
  std::string Read(const wchar_t* name) const;
  // tidewell.exe from beside this test program, as the folder's own program.
  bool HoldProgram() const;

 private:
  std::wstring path_;
};

// The folder of this test program, where the Windows build puts tidewell.exe too.
std::wstring TestProgramFolder();

// A port of 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool LoopbackAccepts(int port);

class ProgramRun {
 public:
  // Starts `exe` in `working_folder`, its standard error into working_folder\stderr-<tag>.txt.
  ProgramRun(const std::wstring& exe, const std::wstring& working_folder, const wchar_t* tag = L"run");
  ~ProgramRun();  // ends the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD Id() const { return id_; }
  bool Running() const;
  // The exit code once the program ended within `limit_ms`, serving this thread's window
  // messages meanwhile.
  std::optional<DWORD> WaitExit(DWORD limit_ms);
  std::string StderrText() const;

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::wstring stderr_path_;
};

// A top-level window of process `process_id` of the class and with the title given, waited
// for up to `limit_ms`; nullptr when none came.
HWND WaitForProcessWindow(DWORD process_id, const wchar_t* window_class, const wchar_t* title, DWORD limit_ms);

}  // namespace tidewell
