#include "desktop/platform/windows/windows_desktop_services.h"
#include "shell/start_failure.h"

namespace tidewell {

// MessageBoxW, which waits for its OK wherever the process has a desktop.
std::unique_ptr<DesktopServices> NewPlatformDesktopServices() { return std::make_unique<WindowsDesktopServices>(); }

}  // namespace tidewell
