#pragma once
// Docking at the right edge of the monitor. The window keeps its client width and is exactly
// as tall (client area) as its monitor. The close command collapses it to a peek strip: it
// slides right until only its leftmost kPeekStripWidth pixels stay on the monitor. A click on
// the window, or a new left-button press in the rightmost kPeekStripWidth pixels of the
// monitor, expands it again. The width and the strip are logical pixels: on a monitor scaled
// above 100 % they grow with its DPI, so the panel and the strip keep their size to the eye.

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/mutex.h"
#include "desktop/sleeper.h"
#include "desktop/task_runner.h"
#include "desktop/window_system.h"

namespace tidewell {

inline constexpr int kPeekStripWidth = 28;
inline constexpr int kWindowSearchAttempts = 30;
// Required by the start's design, not a guess: each search waits this long first, for the
// window system to show the window under its title.
inline constexpr std::chrono::milliseconds kWindowSearchInterval{200};
// The second placement catches a window that was still settling (first map, frame being
// added by a window manager) when the first one arrived.
inline constexpr std::chrono::milliseconds kSecondPlacementDelay{150};
inline constexpr std::chrono::milliseconds kWatcherPeriodCollapsed{30};
inline constexpr std::chrono::milliseconds kWatcherPeriodIdle{200};
// Used when the window system can tell neither the window's monitor nor the primary screen.
inline constexpr PixelSize kFallbackScreenSize{1920, 1080};

// The primary screen, or kFallbackScreenSize when either dimension is unknown.
PixelSize PrimaryScreenSize(WindowSystem& windows);

// `logical` pixels at `dpi`, rounded to the nearest physical pixel; a DPI below 1 counts as
// kStandardDpi.
int ScaleForDpi(int logical, int dpi);

// Told after each placement that collapses the window or opens it again (not on a placement
// that keeps its state), on whichever thread placed it: the main thread or the watcher.
using CollapseListener = std::function<void(bool collapsed)>;

class WindowEdge {
 public:
  // `launch` starts the peek-strip watcher, which runs until its owner stops it; this object
  // must outlive that.
  WindowEdge(WindowSystem& windows, Sleeper& sleeper, TaskLauncher launch, CollapseListener on_collapse = {});
  WindowEdge(const WindowEdge&) = delete;
  WindowEdge& operator=(const WindowEdge&) = delete;

  // Finds the window by title (a few seconds at most), takes over its close command and
  // clicks, starts the watcher and docks the window expanded. Gives up silently when the
  // window does not show up, or at once when `stop` is asked for.
  void DockAtRightEdge(const std::string& title, int width, const std::stop_token& stop = {})
      EXCLUDES(edge_lock_, dock_lock_);

  ScreenRect MonitorForWindow(WindowHandle window);
  ScreenRect PeekStripBounds(WindowHandle window);
  bool CursorInPeekStrip(WindowHandle window);
  PixelSize OuterWindowSize(WindowHandle window, int client_width, int client_height);
  void ApplyDockGeometry(WindowHandle window, bool collapsed) EXCLUDES(dock_lock_);
  // Expands the window when it is collapsed; true when it did.
  bool TryExpandFromCollapsed(WindowHandle window) EXCLUDES(dock_lock_);
  // Starts the watcher once per object; later calls do nothing.
  void RunPeekStripWatcher();

  // One look of the watcher. `previous_press` is whether the button was down at the previous
  // look; returns how long to wait before the next one.
  std::chrono::milliseconds WatcherTick(bool& previous_press) EXCLUDES(edge_lock_, dock_lock_);

  bool IsCollapsed() const EXCLUDES(dock_lock_);
  WindowHandle DockedWindow() const EXCLUDES(edge_lock_);

 private:
  WindowSystem& windows_;
  Sleeper& sleeper_;
  TaskLauncher launch_;
  const CollapseListener on_collapse_;

  // Never held during a window-system call.
  mutable Mutex dock_lock_;
  int dock_width_ GUARDED_BY(dock_lock_) = 0;
  bool dock_collapsed_ GUARDED_BY(dock_lock_) = false;
  // The state the listener was last told; the window starts open.
  bool told_collapsed_ GUARDED_BY(dock_lock_) = false;

  // Also serialises the set-up. Taken before dock_lock_, never after it; the window's own event
  // handling (the hook) never takes it.
  mutable Mutex edge_lock_ ACQUIRED_BEFORE(dock_lock_);
  WindowHandle docked_window_ GUARDED_BY(edge_lock_) = 0;

  std::once_flag watcher_once_;
};

}  // namespace tidewell
