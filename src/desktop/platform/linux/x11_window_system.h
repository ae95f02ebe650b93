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

  WindowHandle findWindowByTitle(const std::string& title) override;
  std::optional<ScreenRect> monitorRect(WindowHandle window) override;
  PixelSize primaryScreenSize() override;
  PixelSize outerSizeForClient(WindowHandle window, PixelSize client) override;
  void placeWindow(WindowHandle window, ScreenPoint at, PixelSize outer) override;
  void bringToFront(WindowHandle window) override;
  ScreenPoint cursorPosition() override;
  bool leftButtonPressed() override;
  bool installDockHook(WindowHandle window, DockHook hook) override;

 private:
  // The connection, opened on first use; nullptr when there is no display. Caller holds
  // displayLock.
  Display* display();
  Window searchTitle(Window parent, const std::string& title, int depth);
  std::string titleOf(Window window);
  FrameExtents frameExtents(Window window);
  bool windowManagerRunning();
  bool queryButtonDown();

  std::mutex displayLock;
  Display* display_ = nullptr;
  bool openTried_ = false;
  X11ButtonWatch buttons_;
  bool buttonWatchTried_ = false;
  bool buttonWatchRunning_ = false;  // false: no XInput2, the button is only polled
  std::chrono::steady_clock::time_point lastButtonLook_{};
  std::chrono::steady_clock::time_point lastPlacement_{};
};
