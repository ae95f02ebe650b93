// The running panel on Linux, found on the X display by its title and the process id the
// installation's lock file names, asked to expand and activated.

#include "desktop/embedded_ui.h"
#include "desktop/platform/linux/gtk_session.h"
#include "desktop/platform/linux/x11_window_system.h"
#include "desktop/running_panel.h"

namespace tidewell {

bool BringRunningPanelForward(const std::string&, int64_t holder_process_id) {
  // The program's folder is the lock file's; the holder's id says it all.
  if (holder_process_id <= 0 || !DisplayAvailable()) return false;
  X11WindowSystem windows;
  const WindowHandle panel = windows.FindProcessWindow(std::string(kWindowTitle), holder_process_id);
  if (panel == 0) return false;
  windows.AskToComeForward(panel);
  // _NET_ACTIVE_WINDOW where a window manager runs; without one, raised and focused directly.
  windows.BringToFront(panel);
  return true;
}

}  // namespace tidewell
