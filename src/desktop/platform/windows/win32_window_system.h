#pragma once
// The docking's window system on user32: top-level windows found by title, placed with
// SetWindowPos, and taken over by replacing their window procedure.

#include "desktop/window_system.h"

namespace tidewell {

// SetWindowPos flags of every placement: keep the stacking order, show the window.
inline constexpr unsigned kDockPlacementFlags = 0x44;
inline constexpr int kWindowTitleBufferUnits = 256;

class Win32WindowSystem final : public WindowSystem {
 public:
  WindowHandle FindWindowByTitle(const std::string& title) override;
  std::optional<ScreenRect> MonitorRect(WindowHandle window) override;
  PixelSize PrimaryScreenSize() override;
  PixelSize OuterSizeForClient(WindowHandle window, PixelSize client) override;
  void PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) override;
  void BringToFront(WindowHandle window) override;
  ScreenPoint CursorPosition() override;
  bool LeftButtonPressed() override;
  // The window's DPI as Windows tells a per-monitor aware process; kStandardDpi for an
  // unknown window.
  int DpiForWindow(WindowHandle window) override;
  // One window per process can be taken over; a second call answers false.
  bool InstallDockHook(WindowHandle window, DockHook hook) override;
};

}  // namespace tidewell
