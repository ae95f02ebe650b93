#pragma once
// The docking's window system on user32: top-level windows found by title, placed with
// SetWindowPos, and taken over by replacing their window procedure.

#include "desktop/window_system.h"

// SetWindowPos flags of every placement: keep the stacking order, show the window.
inline constexpr unsigned DockPlacementFlags = 0x44;
inline constexpr int WindowTitleBufferUnits = 256;

class Win32WindowSystem final : public WindowSystem {
 public:
  WindowHandle findWindowByTitle(const std::string& title) override;
  std::optional<ScreenRect> monitorRect(WindowHandle window) override;
  PixelSize primaryScreenSize() override;
  PixelSize outerSizeForClient(WindowHandle window, PixelSize client) override;
  void placeWindow(WindowHandle window, ScreenPoint at, PixelSize outer) override;
  void bringToFront(WindowHandle window) override;
  ScreenPoint cursorPosition() override;
  bool leftButtonPressed() override;
  // The window's DPI as Windows tells a per-monitor aware process; StandardDpi for an
  // unknown window.
  int dpiForWindow(WindowHandle window) override;
  // One window per process can be taken over; a second call answers false.
  bool installDockHook(WindowHandle window, DockHook hook) override;
};
