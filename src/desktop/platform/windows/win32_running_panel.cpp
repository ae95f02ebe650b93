// The running panel on Windows: a top-level window of the panel's class whose process runs
// from the same folder, asked through its window procedure to expand and come forward.

#include <windows.h>

#include <string>

#include "common/platform/windows/long_path.h"
#include "desktop/platform/windows/edge_window_proc.h"
#include "desktop/platform/windows/webview2_host.h"
#include "common/platform/windows/win_handle.h"
#include "desktop/running_panel.h"

namespace tidewell {

namespace {

std::wstring WindowsFolder(const std::string& folder) {
  std::wstring wide = WindowsPath(folder);
  while (!wide.empty() && wide.back() == L'\\') wide.pop_back();
  return wide;
}

std::wstring FolderOfProcess(DWORD process_id) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return {};
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return {};
  image.resize(length);
  const size_t slash = image.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : image.substr(0, slash);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty()) return false;
  return CompareStringOrdinal(LongPath(a).c_str(), -1, LongPath(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool BringRunningPanelForward(const std::string& program_folder, int64_t) {
  // The mutex names no process: the window's own process says which installation it is.
  const std::wstring folder = WindowsFolder(program_folder);
  for (HWND window = FindWindowExW(nullptr, nullptr, kPanelWindowClass, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, kPanelWindowClass, nullptr)) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0 || process_id == GetCurrentProcessId()) continue;
    if (!SameFolder(FolderOfProcess(process_id), folder)) continue;
    // This start is what the user just opened, so it may hand the foreground on.
    AllowSetForegroundWindow(process_id);
    PostMessageW(window, PanelComeForwardMessage(), 0, 0);
    SetForegroundWindow(window);
    return true;
  }
  return false;
}

}  // namespace tidewell
