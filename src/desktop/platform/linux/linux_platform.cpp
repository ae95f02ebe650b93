// The user interface entry on Linux: the portable flow on the GTK / WebKitGTK / X11 layer.

#include "desktop/embedded_ui.h"
#include "desktop/platform/linux/gtk_embedded_view.h"
#include "desktop/platform/linux/linux_desktop_services.h"
#include "desktop/platform/linux/linux_view_runtime.h"
#include "desktop/platform/linux/x11_window_system.h"

namespace tidewell {

void RunEmbeddedUi(const std::string& listen_addr, const UiSettings& ui) {
  // Never destroyed: the process ends right after this returns. The docking task and the
  // watcher, which use them, are stopped and joined by `tasks` before it does.
  auto* runtime = new LinuxViewRuntime();
  auto* view = new GtkEmbeddedView();
  auto* services = new LinuxDesktopServices();
  auto* windows = new X11WindowSystem();
  auto* sleeper = new RealSleeper();
  TaskRunner tasks;
  auto* edge = new WindowEdge(*windows, *sleeper, tasks.Launcher(),
                              [view](bool collapsed) { view->TellPageCollapsed(collapsed); });
  DesktopPlatform platform{*runtime, *view, *services, *windows, *edge, *sleeper, tasks.Launcher()};
  RunEmbeddedUiOn(platform, listen_addr, ui);
}

}  // namespace tidewell
