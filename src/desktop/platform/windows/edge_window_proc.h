#pragma once
// The replacement window procedure of the docked window. It turns the close command into a
// collapse, lets clicks expand the collapsed window, docks the window anew when its DPI
// changes and brings it forward, expanded, when a second start of the installation asks
// (PanelComeForwardMessage); every other message goes on to the procedure it replaced.

#include <windows.h>

#include <atomic>

#include "desktop/window_system.h"

namespace tidewell {

// The procedure the replacement passes messages on to. Set before the replacement is
// installed, because the window's thread may call the replacement at once; read there
// without a lock.
extern std::atomic<WNDPROC> edge_prev_proc;

// Installs `hook` on `window`. False when a window was already taken over in this process or
// Windows refused the new procedure.
bool InstallEdgeWindowProc(HWND window, DockHook hook);

// The registered message a second start posts to the running panel's window; 0 when Windows
// could not register it.
UINT PanelComeForwardMessage();

LRESULT CALLBACK EdgeWindowProc(HWND window, UINT message, WPARAM first, LPARAM second);

}  // namespace tidewell
