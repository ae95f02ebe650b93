#pragma once
// Message box and default browser on Windows.

#include <thread>
#include <vector>

#include "common/mutex.h"
#include "desktop/desktop_services.h"

namespace tidewell {

class WindowsDesktopServices final : public DesktopServices {
 public:
  WindowsDesktopServices() = default;
  WindowsDesktopServices(const WindowsDesktopServices&) = delete;
  WindowsDesktopServices& operator=(const WindowsDesktopServices&) = delete;
  // Joins the threads that handed addresses to the shell.
  ~WindowsDesktopServices() override;

  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override;
  // Hands an http or https address to the shell, which opens the user's default browser.
  // Anything else is not opened. Returns at once: the shell is called on a thread of this
  // object's.
  void OpenExternalBrowser(const std::string& address) override EXCLUDES(openers_lock_);
  void BlockForever() override;

 private:
  Mutex openers_lock_;
  std::vector<std::thread> openers_ GUARDED_BY(openers_lock_);
};

// True for the addresses OpenExternalBrowser passes on.
bool IsWebAddress(const std::string& address);

}  // namespace tidewell
