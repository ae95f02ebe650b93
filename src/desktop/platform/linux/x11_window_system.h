#pragma once
// The window system on X11: Xlib for windows and the pointer, XRandR for monitors, XInput2
// raw events (X11ButtonWatch) so that short clicks between two looks at the button are not
// missed. It keeps a display connection of its own, apart from GTK's, and serialises its use
// with a lock, so any thread may call it. Windows of this process are taken over through GTK (gtk_dock_hook.h).

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>

#include "common/mutex.h"
#include "desktop/platform/linux/x11_button_watch.h"
#include "desktop/window_system.h"

namespace tidewell {

struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

class X11WindowSystem final : public WindowSystem {
 public:
  X11WindowSystem() = default;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;
  ~X11WindowSystem() override;

  WindowHandle FindWindowByTitle(const std::string& title) override EXCLUDES(display_lock_);
  // The first top-level window titled `title` whose _NET_WM_PID is `process_id`, or 0: the
  // panel of another process, which another copy's panel must not be taken for.
  WindowHandle FindProcessWindow(const std::string& title, int64_t process_id) EXCLUDES(display_lock_);
  // Sends the window a kComeForwardMessage ClientMessage (gtk_dock_hook.h), which its
  // process's docking acts on.
  void AskToComeForward(WindowHandle window) EXCLUDES(display_lock_);
  std::optional<ScreenRect> MonitorRect(WindowHandle window) override EXCLUDES(display_lock_);
  PixelSize PrimaryScreenSize() override EXCLUDES(display_lock_);
  PixelSize OuterSizeForClient(WindowHandle window, PixelSize client) override EXCLUDES(display_lock_);
  void PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) override EXCLUDES(display_lock_);
  void BringToFront(WindowHandle window) override EXCLUDES(display_lock_);
  ScreenPoint CursorPosition() override EXCLUDES(display_lock_);
  bool LeftButtonPressed() override EXCLUDES(display_lock_);
  // Waits for the main thread, which may be placing the window through this object.
  bool InstallDockHook(WindowHandle window, DockHook hook) override EXCLUDES(display_lock_);

 private:
  // The connection, opened on first use; nullptr when there is no display.
  Display* XDisplay() REQUIRES(display_lock_);
  // `process_id` 0: a window of any process.
  Window SearchTitle(Window parent, const std::string& title, int64_t process_id, int depth) REQUIRES(display_lock_);
  int64_t ProcessOf(Window window) REQUIRES(display_lock_);
  std::string TitleOf(Window window) REQUIRES(display_lock_);
  FrameExtents FrameExtentsOf(Window window) REQUIRES(display_lock_);
  bool WindowManagerRunning() REQUIRES(display_lock_);
  bool QueryButtonDown() REQUIRES(display_lock_);

  Mutex display_lock_;
  Display* display_ GUARDED_BY(display_lock_) = nullptr;
  bool open_tried_ GUARDED_BY(display_lock_) = false;
  X11ButtonWatch buttons_ GUARDED_BY(display_lock_);
  bool button_watch_tried_ GUARDED_BY(display_lock_) = false;
  bool button_watch_running_ GUARDED_BY(display_lock_) = false;  // false: no XInput2, the button is only polled
  std::chrono::steady_clock::time_point last_button_look_ GUARDED_BY(display_lock_) = {};
  std::chrono::steady_clock::time_point last_placement_ GUARDED_BY(display_lock_) = {};
};

}  // namespace tidewell
