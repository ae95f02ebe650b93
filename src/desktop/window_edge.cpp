#include "desktop/window_edge.h"

#include <cstdint>
#include <utility>

PixelSize primaryScreenSize(WindowSystem& windows) {
  PixelSize size = windows.primaryScreenSize();
  if (size.width == 0 || size.height == 0) return FallbackScreenSize;
  return size;
}

int scaleForDpi(int logical, int dpi) {
  if (dpi < 1) dpi = StandardDpi;
  return static_cast<int>((static_cast<int64_t>(logical) * dpi + StandardDpi / 2) / StandardDpi);
}

WindowEdge::WindowEdge(WindowSystem& windows, Sleeper& sleeper, TaskLauncher launch)
    : windows_(windows), sleeper_(sleeper), launch_(std::move(launch)) {}

ScreenRect WindowEdge::monitorForWindow(WindowHandle window) {
  if (auto monitor = windows_.monitorRect(window)) return *monitor;
  PixelSize screen = primaryScreenSize(windows_);
  return ScreenRect{0, 0, screen.width, screen.height};
}

ScreenRect WindowEdge::peekStripBounds(WindowHandle window) {
  ScreenRect monitor = monitorForWindow(window);
  const int strip = scaleForDpi(PeekStripWidth, windows_.dpiForWindow(window));
  return ScreenRect{monitor.right - strip, monitor.top, monitor.right, monitor.bottom};
}

bool WindowEdge::cursorInPeekStrip(WindowHandle window) {
  return peekStripBounds(window).contains(windows_.cursorPosition());
}

PixelSize WindowEdge::outerWindowSize(WindowHandle window, int clientWidth, int clientHeight) {
  return windows_.outerSizeForClient(window, PixelSize{clientWidth, clientHeight});
}

void WindowEdge::applyDockGeometry(WindowHandle window, bool collapsed) {
  int width = 0;
  {
    std::lock_guard lock(dockLock);
    width = dockWidth;
    dockCollapsed = collapsed;
  }
  ScreenRect monitor = monitorForWindow(window);
  const int dpi = windows_.dpiForWindow(window);
  // The client area, not the outer window, is as tall as the monitor: a frame reaches below
  // the monitor's bottom edge by its own height.
  PixelSize outer = outerWindowSize(window, scaleForDpi(width, dpi), monitor.height());
  int x = collapsed ? monitor.right - scaleForDpi(PeekStripWidth, dpi) : monitor.right - outer.width;
  windows_.placeWindow(window, ScreenPoint{x, monitor.top}, outer);
  if (!collapsed) windows_.bringToFront(window);
}

bool WindowEdge::tryExpandFromCollapsed(WindowHandle window) {
  {
    std::lock_guard lock(dockLock);
    if (!dockCollapsed) return false;
  }
  // Two expansions racing here (the window's own click and the watcher) both place the
  // window at the same expanded position.
  applyDockGeometry(window, false);
  return true;
}

void WindowEdge::runPeekStripWatcher() {
  std::call_once(watcherOnce, [this] {
    launch_([this] {
      bool previousPress = false;
      for (;;) sleeper_.sleepFor(watcherTick(previousPress));
    });
  });
}

std::chrono::milliseconds WindowEdge::watcherTick(bool& previousPress) {
  WindowHandle window = 0;
  {
    std::lock_guard lock(edgeLock);
    window = edgeHwnd;
  }
  if (window == 0) return WatcherPeriodIdle;
  {
    std::lock_guard lock(dockLock);
    if (!dockCollapsed) {
      previousPress = false;
      return WatcherPeriodIdle;
    }
  }
  bool pressed = windows_.leftButtonPressed();
  // Only a new press counts: holding the button while moving into the strip does nothing.
  if (pressed && !previousPress && cursorInPeekStrip(window)) applyDockGeometry(window, false);
  previousPress = pressed;
  return WatcherPeriodCollapsed;
}

void WindowEdge::setupTidewellWindowEdge(const std::string& title, int width) {
  {
    std::lock_guard lock(dockLock);
    dockWidth = width;
    dockCollapsed = false;
  }
  WindowHandle found = 0;
  for (int attempt = 0; attempt < WindowSearchAttempts && found == 0; ++attempt) {
    sleeper_.sleepFor(WindowSearchInterval);
    found = windows_.findWindowByTitle(title);
  }
  if (found == 0) return;

  std::lock_guard edge(edgeLock);
  if (edgeHwnd != 0) {
    // Already taken over earlier in this process: dock that window again.
    applyDockGeometry(edgeHwnd, false);
    sleeper_.sleepFor(SecondPlacementDelay);
    applyDockGeometry(edgeHwnd, false);
    runPeekStripWatcher();
    return;
  }
  edgeHwnd = found;
  // Without the hook the window is still docked and watched; only its close button then
  // closes it instead of collapsing it, which is the window's own behaviour.
  (void)windows_.installDockHook(found, DockHook{
      .onClose = [this, found] { applyDockGeometry(found, true); },
      .onClick = [this, found] { return tryExpandFromCollapsed(found); },
      // New scaling, same place: the width and the strip follow the monitor's DPI.
      .onDpiChanged = [this, found] { applyDockGeometry(found, isCollapsed()); },
  });
  runPeekStripWatcher();
  applyDockGeometry(found, false);
  sleeper_.sleepFor(SecondPlacementDelay);
  applyDockGeometry(found, false);
}

bool WindowEdge::isCollapsed() const {
  std::lock_guard lock(dockLock);
  return dockCollapsed;
}

WindowHandle WindowEdge::dockedWindow() const {
  std::lock_guard lock(edgeLock);
  return edgeHwnd;
}
