// The user interface entry on Linux: the portable flow on the GTK / WebKitGTK / X11 layer.

#include "desktop/embedded_ui.h"
#include "desktop/platform/linux/gtk_embedded_view.h"
#include "desktop/platform/linux/linux_desktop_services.h"
#include "desktop/platform/linux/linux_view_runtime.h"
#include "desktop/platform/linux/x11_window_system.h"

namespace tidewell {

void RunEmbeddedUi(const std::string& listen_addr, const UiSettings& ui) {
  // Never destroyed: the process ends right after this returns.
  RunEmbeddedUiWith(*new LinuxViewRuntime(), *new GtkEmbeddedView(), *new LinuxDesktopServices(),
                    *new X11WindowSystem(), listen_addr, ui);
}

}  // namespace tidewell
