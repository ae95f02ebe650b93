#pragma once
// The user-facing odds and ends of the browser fallback.

#include <string>

// Style flags of a message box: the information icon with a single OK button.
inline constexpr unsigned kMessageBoxInformation = 0x40;

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Shows a message box without an owner window and waits until the user dismisses it.
  // Does nothing where no box can be shown.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) = 0;
  // Opens `address` in the user's default browser; neither waits for it nor reports failure.
  virtual void OpenExternalBrowser(const std::string& address) = 0;
  // Parks the calling thread for the rest of the process.
  virtual void BlockForever() = 0;
};
