#pragma once
// What the docking needs from the platform's window system. Coordinates are the screen
// pixels the platform reports to the process (physical pixels for a process that is aware
// of each monitor's DPI); rectangles are half-open (right and bottom are exclusive).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tidewell {

// A top-level window of the platform (a Windows window handle, an X window id); 0 means none.
using WindowHandle = std::uintptr_t;

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Height() const { return bottom - top; }
  bool Contains(ScreenPoint p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
  bool operator==(const ScreenRect&) const = default;
};

// The DPI at which a logical pixel is one physical pixel (100 % scaling).
inline constexpr int kStandardDpi = 96;

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The docking's handling of the window's own input. Both run on the thread that owns the
// window (the main thread), inside its event loop.
struct DockHook {
  // The close command (close button, window manager's close): the window must stay open.
  std::function<void()> on_close;
  // A left-button press anywhere on the window, seen before the page gets it. Returns true
  // when the press expanded the window.
  std::function<bool()> on_click;
  // The window's DPI changed (it moved to a monitor with another scaling, or the scaling
  // was changed), after the window's own handling of it.
  std::function<void()> on_dpi_changed;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The first top-level window whose title equals `title` exactly, or 0.
  virtual WindowHandle FindWindowByTitle(const std::string& title) = 0;
  // The whole rectangle of the monitor nearest to the window (taskbars and panels included),
  // or nothing when the platform knows no monitor for it.
  virtual std::optional<ScreenRect> MonitorRect(WindowHandle window) = 0;
  // Width and height of the primary screen; a dimension the platform cannot tell is 0.
  virtual PixelSize PrimaryScreenSize() = 0;
  // The outer size (frame included) of the window when its client area has `client` size.
  virtual PixelSize OuterSizeForClient(WindowHandle window, PixelSize client) = 0;
  // Moves the window's outer top-left corner to `at` and gives it the outer size `outer`,
  // leaving its stacking order alone.
  virtual void PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) = 0;
  // Raises the window and gives it the input focus, as far as the platform allows.
  virtual void BringToFront(WindowHandle window) = 0;
  virtual ScreenPoint CursorPosition() = 0;
  // True while the left button is down. A platform that can also answers true once for a
  // short press that began and ended since the previous question, unless it came before the
  // latest PlaceWindow (such as the press on the close button that collapsed the window).
  virtual bool LeftButtonPressed() = 0;
  // The DPI of the monitor that holds the window; kStandardDpi where the platform does not
  // scale.
  virtual int DpiForWindow(WindowHandle) { return kStandardDpi; }
  // Routes the window's close command and left-button presses to `hook` from now on.
  // Returns false when the window could not be taken over.
  [[nodiscard]] virtual bool InstallDockHook(WindowHandle window, DockHook hook) = 0;
};

}  // namespace tidewell
