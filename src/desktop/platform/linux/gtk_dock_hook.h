#pragma once
// Taking over a GTK window of this process, found by its X window id: its close command and
// its left-button presses go to a DockHook, and so does a second start's request to come
// forward (a ClientMessage of kComeForwardMessage sent to the window), which expands the window
// as a press does and presents it.

#include <X11/Xlib.h>

#include "desktop/window_system.h"

namespace tidewell {

// The ClientMessage type a second start of this installation sends to the running panel.
inline constexpr const char* kComeForwardMessage = "_TIDEWELL_COME_FORWARD";

// Safe from any thread: the work is done on the main thread, and this waits for it.
bool InstallGtkDockHook(Window xid, DockHook hook);

}  // namespace tidewell
