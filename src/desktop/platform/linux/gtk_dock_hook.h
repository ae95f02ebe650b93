#pragma once
// Taking over a GTK window of this process, found by its X window id: its close command and
// its left-button presses go to a DockHook.

#include <X11/Xlib.h>

#include "desktop/window_system.h"

namespace tidewell {

// Safe from any thread: the work is done on the main thread, and this waits for it.
bool InstallGtkDockHook(Window xid, DockHook hook);

}  // namespace tidewell
