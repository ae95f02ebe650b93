#include "desktop/window_edge.h"

#include <cstdint>
#include <utility>

namespace tidewell {

PixelSize PrimaryScreenSize(WindowSystem& windows) {
  PixelSize size = windows.PrimaryScreenSize();
  if (size.width == 0 || size.height == 0) return kFallbackScreenSize;
  return size;
}

int ScaleForDpi(int logical, int dpi) {
  if (dpi < 1) dpi = kStandardDpi;
  return static_cast<int>((static_cast<int64_t>(logical) * dpi + kStandardDpi / 2) / kStandardDpi);
}

WindowEdge::WindowEdge(WindowSystem& windows, Sleeper& sleeper, TaskLauncher launch, CollapseListener on_collapse)
    : windows_(windows), sleeper_(sleeper), launch_(std::move(launch)), on_collapse_(std::move(on_collapse)) {}

ScreenRect WindowEdge::MonitorForWindow(WindowHandle window) {
  if (auto monitor = windows_.MonitorRect(window)) return *monitor;
  PixelSize screen = PrimaryScreenSize(windows_);
  return ScreenRect{0, 0, screen.width, screen.height};
}

ScreenRect WindowEdge::PeekStripBounds(WindowHandle window) {
  ScreenRect monitor = MonitorForWindow(window);
  const int strip = ScaleForDpi(kPeekStripWidth, windows_.DpiForWindow(window));
  return ScreenRect{monitor.right - strip, monitor.top, monitor.right, monitor.bottom};
}

bool WindowEdge::CursorInPeekStrip(WindowHandle window) {
  return PeekStripBounds(window).Contains(windows_.CursorPosition());
}

PixelSize WindowEdge::OuterWindowSize(WindowHandle window, int client_width, int client_height) {
  return windows_.OuterSizeForClient(window, PixelSize{client_width, client_height});
}

void WindowEdge::ApplyDockGeometry(WindowHandle window, bool collapsed) {
  int width = 0;
  bool changed = false;
  {
    MutexLock lock(dock_lock_);
    width = dock_width_;
    dock_collapsed_ = collapsed;
    changed = told_collapsed_ != collapsed;
    told_collapsed_ = collapsed;
  }
  ScreenRect monitor = MonitorForWindow(window);
  const int dpi = windows_.DpiForWindow(window);
  // The client area, not the outer window, is as tall as the monitor: a frame reaches below
  // the monitor's bottom edge by its own height.
  PixelSize outer = OuterWindowSize(window, ScaleForDpi(width, dpi), monitor.Height());
  int x = collapsed ? monitor.right - ScaleForDpi(kPeekStripWidth, dpi) : monitor.right - outer.width;
  windows_.PlaceWindow(window, ScreenPoint{x, monitor.top}, outer);
  if (!collapsed) windows_.BringToFront(window);
  if (changed && on_collapse_) on_collapse_(collapsed);
}

bool WindowEdge::TryExpandFromCollapsed(WindowHandle window) {
  {
    MutexLock lock(dock_lock_);
    if (!dock_collapsed_) return false;
  }
  // Two expansions racing here (the window's own click and the watcher) both place the
  // window at the same expanded position.
  ApplyDockGeometry(window, false);
  return true;
}

void WindowEdge::RunPeekStripWatcher() {
  std::call_once(watcher_once_, [this] {
    launch_([this](std::stop_token stop) {
      bool previous_press = false;
      while (sleeper_.SleepUnlessStopped(WatcherTick(previous_press), stop)) {}
    });
  });
}

std::chrono::milliseconds WindowEdge::WatcherTick(bool& previous_press) {
  WindowHandle window = 0;
  {
    MutexLock lock(edge_lock_);
    window = docked_window_;
  }
  if (window == 0) return kWatcherPeriodIdle;
  {
    MutexLock lock(dock_lock_);
    if (!dock_collapsed_) {
      previous_press = false;
      return kWatcherPeriodIdle;
    }
  }
  bool pressed = windows_.LeftButtonPressed();
  // Only a new press counts: holding the button while moving into the strip does nothing.
  if (pressed && !previous_press && CursorInPeekStrip(window)) ApplyDockGeometry(window, false);
  previous_press = pressed;
  return kWatcherPeriodCollapsed;
}

void WindowEdge::DockAtRightEdge(const std::string& title, int width, const std::stop_token& stop) {
  {
    MutexLock lock(dock_lock_);
    dock_width_ = width;
    dock_collapsed_ = false;
  }
  WindowHandle found = 0;
  for (int attempt = 0; attempt < kWindowSearchAttempts && found == 0; ++attempt) {
    if (!sleeper_.SleepUnlessStopped(kWindowSearchInterval, stop)) return;
    found = windows_.FindWindowByTitle(title);
  }
  if (found == 0) return;

  MutexLock edge(edge_lock_);
  if (docked_window_ != 0) {
    // Already taken over earlier in this process: dock that window again.
    ApplyDockGeometry(docked_window_, false);
    if (sleeper_.SleepUnlessStopped(kSecondPlacementDelay, stop)) ApplyDockGeometry(docked_window_, false);
    RunPeekStripWatcher();
    return;
  }
  docked_window_ = found;
  // Without the hook the window is still docked and watched; only its close button then
  // closes it instead of collapsing it, which is the window's own behaviour.
  (void)windows_.InstallDockHook(found,
                                 DockHook{
                                     .on_close = [this, found] { ApplyDockGeometry(found, true); },
                                     .on_click = [this, found] { return TryExpandFromCollapsed(found); },
                                     // New scaling, same place: the width and the strip follow the monitor's DPI.
                                     .on_dpi_changed = [this, found] { ApplyDockGeometry(found, IsCollapsed()); },
                                 });
  RunPeekStripWatcher();
  ApplyDockGeometry(found, false);
  if (sleeper_.SleepUnlessStopped(kSecondPlacementDelay, stop)) ApplyDockGeometry(found, false);
}

bool WindowEdge::IsCollapsed() const {
  MutexLock lock(dock_lock_);
  return dock_collapsed_;
}

WindowHandle WindowEdge::DockedWindow() const {
  MutexLock lock(edge_lock_);
  return docked_window_;
}

}  // namespace tidewell
