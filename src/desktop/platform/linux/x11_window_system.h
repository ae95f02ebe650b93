#pragma once
// The window system on X11: Xlib for windows and the pointer, XRandR for monitors, XInput2
// raw events (X11ButtonWatch) so that short clicks between two looks at the button are not
// missed. It keeps a display connection of its own, apart from GTK's, and serialises its use
// with a lock, so any thread may call it. Windows of this process are taken over through GTK (gtk_dock_hook.h).

#include <X11/Xlib.h>

#include <chrono>
#include <mutex>

#include "desktop/platform/linux/x11_button_watch.h"
#include "desktop/window_system.h"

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

  WindowHandle FindWindowByTitle(const std::string& title) override;
  std::optional<ScreenRect> MonitorRect(WindowHandle window) override;
  PixelSize PrimaryScreenSize() override;
  PixelSize OuterSizeForClient(WindowHandle window, PixelSize client) override;
  void PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) override;
  void BringToFront(WindowHandle window) override;
  ScreenPoint CursorPosition() override;
  bool LeftButtonPressed() override;
  bool InstallDockHook(WindowHandle window, DockHook hook) override;

 private:
  // The connection, opened on first use; nullptr when there is no display. Caller holds
  // display_lock_.
  Display* XDisplay();
  Window SearchTitle(Window parent, const std::string& title, int depth);
  std::string TitleOf(Window window);
  FrameExtents FrameExtentsOf(Window window);
  bool WindowManagerRunning();
  bool QueryButtonDown();

  std::mutex display_lock_;
  Display* display_ = nullptr;
  bool open_tried_ = false;
  X11ButtonWatch buttons_;
  bool button_watch_tried_ = false;
  bool button_watch_running_ = false;  // false: no XInput2, the button is only polled
  std::chrono::steady_clock::time_point last_button_look_{};
  std::chrono::steady_clock::time_point last_placement_{};
};
