#pragma once
// Message box and default browser on Windows.

#include "desktop/desktop_services.h"

class WindowsDesktopServices final : public DesktopServices {
 public:
  void showMessageBox(const std::string& caption, const std::string& text, unsigned style) override;
  // Hands an http or https address to the shell, which opens the user's default browser.
  // Anything else is not opened.
  void openExternalBrowser(const std::string& address) override;
  void blockForever() override;
};

// True for the addresses openExternalBrowser passes on.
bool isWebAddress(const std::string& address);
