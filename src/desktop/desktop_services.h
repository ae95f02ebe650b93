#pragma once
// The user-facing odds and ends of the browser fallback.

#include <string>

namespace tidewell {

// What a message box tells, shown by its icon; every box has a single OK button.
enum class MessageKind { kInformation, kWarning, kError };

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Shows a message box without an owner window and waits until the user dismisses it.
  // Does nothing where no box can be shown.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) = 0;
  // Opens `address` in the user's default browser; neither waits for it nor reports failure.
  virtual void OpenExternalBrowser(const std::string& address) = 0;
  // Parks the calling thread for the rest of the process.
  virtual void BlockForever() = 0;
};

}  // namespace tidewell
