#pragma once
// Docking at the right edge of the monitor. The window keeps its client width and is exactly
// as tall (client area) as its monitor. The close command collapses it to a peek strip: it
// slides right until only its leftmost PeekStripWidth pixels stay on the monitor. A click on
// the window, or a new left-button press in the rightmost PeekStripWidth pixels of the
// monitor, expands it again. The width and the strip are logical pixels: on a monitor scaled
// above 100 % they grow with its DPI, so the panel and the strip keep their size to the eye.

#include <chrono>
#include <mutex>
#include <string>

#include "desktop/sleeper.h"
#include "desktop/window_system.h"

inline constexpr int PeekStripWidth = 28;
inline constexpr int WindowSearchAttempts = 30;
inline constexpr std::chrono::milliseconds WindowSearchInterval{200};
// The second placement catches a window that was still settling (first map, frame being
// added by a window manager) when the first one arrived.
inline constexpr std::chrono::milliseconds SecondPlacementDelay{150};
inline constexpr std::chrono::milliseconds WatcherPeriodCollapsed{30};
inline constexpr std::chrono::milliseconds WatcherPeriodIdle{200};
// Used when the window system can tell neither the window's monitor nor the primary screen.
inline constexpr PixelSize FallbackScreenSize{1920, 1080};

// The primary screen, or FallbackScreenSize when either dimension is unknown.
PixelSize primaryScreenSize(WindowSystem& windows);

// `logical` pixels at `dpi`, rounded to the nearest physical pixel; a DPI below 1 counts as
// StandardDpi.
int scaleForDpi(int logical, int dpi);

class WindowEdge {
 public:
  // `launch` starts the peek-strip watcher; it runs for the rest of the process, so this
  // object must too.
  WindowEdge(WindowSystem& windows, Sleeper& sleeper, TaskLauncher launch);
  WindowEdge(const WindowEdge&) = delete;
  WindowEdge& operator=(const WindowEdge&) = delete;

  // Finds the window by title (a few seconds at most), takes over its close command and
  // clicks, starts the watcher and docks the window expanded. Gives up silently when the
  // window does not show up.
  void setupTidewellWindowEdge(const std::string& title, int width);

  ScreenRect monitorForWindow(WindowHandle window);
  ScreenRect peekStripBounds(WindowHandle window);
  bool cursorInPeekStrip(WindowHandle window);
  PixelSize outerWindowSize(WindowHandle window, int clientWidth, int clientHeight);
  void applyDockGeometry(WindowHandle window, bool collapsed);
  // Expands the window when it is collapsed; true when it did.
  bool tryExpandFromCollapsed(WindowHandle window);
  // Starts the watcher once per object; later calls do nothing.
  void runPeekStripWatcher();

  // One look of the watcher. `previousPress` is whether the button was down at the previous
  // look; returns how long to wait before the next one.
  std::chrono::milliseconds watcherTick(bool& previousPress);

  bool isCollapsed() const;
  WindowHandle dockedWindow() const;

 private:
  WindowSystem& windows_;
  Sleeper& sleeper_;
  TaskLauncher launch_;

  // Guards dockWidth and dockCollapsed; never held during a window-system call.
  mutable std::mutex dockLock;
  int dockWidth = 0;
  bool dockCollapsed = false;

  // Guards edgeHwnd and serialises the set-up. Taken before dockLock, never after it; the
  // window's own event handling (the hook) never takes it.
  mutable std::mutex edgeLock;
  WindowHandle edgeHwnd = 0;

  std::once_flag watcherOnce;
};
