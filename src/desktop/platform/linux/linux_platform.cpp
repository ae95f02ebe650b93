// The user interface entry on Linux: the portable flow on the GTK / WebKitGTK / X11 layer.

#include "desktop/embedded_ui.h"
#include "desktop/platform/linux/gtk_embedded_view.h"
#include "desktop/platform/linux/linux_desktop_services.h"
#include "desktop/platform/linux/linux_view_runtime.h"
#include "desktop/platform/linux/x11_window_system.h"

namespace tidewell {

void RunEmbeddedUi(const std::string& listen_addr, const UiSettings& ui) {
  // Never destroyed: the docking task and the watcher use them until the process ends, and
  // the process ends right after this returns.
  auto* runtime = new LinuxViewRuntime();
  auto* view = new GtkEmbeddedView();
  auto* services = new LinuxDesktopServices();
  auto* windows = new X11WindowSystem();
  auto* sleeper = new RealSleeper();
  auto* edge = new WindowEdge(*windows, *sleeper, LaunchDetached,
                              [view](bool collapsed) { view->TellPageCollapsed(collapsed); });
  DesktopPlatform platform{*runtime, *view, *services, *windows, *edge, *sleeper, LaunchDetached};
  RunEmbeddedUiOn(platform, listen_addr, ui);
}

}  // namespace tidewell
