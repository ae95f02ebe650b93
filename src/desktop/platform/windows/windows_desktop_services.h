#pragma once
// Message box and default browser on Windows.

#include "desktop/desktop_services.h"

namespace tidewell {

class WindowsDesktopServices final : public DesktopServices {
 public:
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override;
  // Hands an http or https address to the shell, which opens the user's default browser.
  // Anything else is not opened.
  void OpenExternalBrowser(const std::string& address) override;
  void BlockForever() override;
};

// True for the addresses OpenExternalBrowser passes on.
bool IsWebAddress(const std::string& address);

}  // namespace tidewell
