// The user interface entry on Windows: the portable flow with the WebView2 panel. The runtime
// check loads WebView2Loader.dll from beside the executable and installs the runtime where it
// is missing; the panel's window is docked by the user32 layer.

#include "desktop/embedded_ui.h"
#include "common/platform/windows/utf16.h"
#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/platform/windows/windows_desktop_services.h"
#include "desktop/platform/windows/windows_view_runtime.h"

namespace tidewell {

void RunEmbeddedUi(const std::string& listen_addr, const UiSettings& ui) {
  WebView2InstallSettings install;
  install.logger = ui.logger;
  install.bootstrapper_url = ToWide(ui.view_runtime_installer_url);

  // Never destroyed: the process ends right after this returns.
  auto* runtime = new WindowsViewRuntime(install);
  WebView2HostSettings host;
  host.logger = ui.logger;
  RunEmbeddedUiWith(*runtime, *new WebView2Host(runtime->EnvironmentFactory(), host), *new WindowsDesktopServices(),
                    *new Win32WindowSystem(), listen_addr, ui);
}

}  // namespace tidewell
