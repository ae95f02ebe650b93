#pragma once
// Message box and browser on a Linux desktop: a GTK message dialog, and xdg-open.

#include "desktop/desktop_services.h"

namespace tidewell {

class LinuxDesktopServices final : public DesktopServices {
 public:
  // Main thread only (GTK). Skipped without a display.
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override;
  void OpenExternalBrowser(const std::string& address) override;
  void BlockForever() override;
};

}  // namespace tidewell
