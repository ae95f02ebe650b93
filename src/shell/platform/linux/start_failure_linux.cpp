#include "desktop/platform/linux/linux_desktop_services.h"
#include "shell/start_failure.h"

namespace tidewell {

// A GTK dialog where a display is there and GTK starts on it; nothing otherwise.
std::unique_ptr<DesktopServices> NewPlatformDesktopServices() { return std::make_unique<LinuxDesktopServices>(); }

}  // namespace tidewell
