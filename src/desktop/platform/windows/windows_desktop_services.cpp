#include "desktop/platform/windows/windows_desktop_services.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <thread>

#include "common/platform/windows/utf16.h"

namespace tidewell {

namespace {

// The box's icon; MB_OK (0) gives the single OK button.
UINT MessageBoxStyleOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation: return MB_OK | MB_ICONINFORMATION;
    case MessageKind::kWarning: return MB_OK | MB_ICONWARNING;
    case MessageKind::kError: return MB_OK | MB_ICONERROR;
  }
  return MB_OK;
}

}  // namespace

void WindowsDesktopServices::ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) {
  MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(caption).c_str(), MessageBoxStyleOf(kind));
}

bool IsWebAddress(const std::string& address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

void WindowsDesktopServices::OpenExternalBrowser(const std::string& address) {
  // The shell opens the address with the program registered for its scheme; no command
  // interpreter reads it, so no character in it can start anything else. Only web addresses
  // go this way: the shell would also run a program named by a path.
  if (!IsWebAddress(address)) return;
  MutexLock lock(openers_lock_);
  openers_.emplace_back([url = ToWide(address)] {
    // Shell handlers may be COM objects; this thread is theirs alone.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
  });
}

WindowsDesktopServices::~WindowsDesktopServices() {
  MutexLock lock(openers_lock_);
  // ShellExecuteW returns once the browser has been started, not when it closes.
  for (std::thread& opener : openers_) opener.join();
}

void WindowsDesktopServices::BlockForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace tidewell
