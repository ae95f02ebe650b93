#pragma once
// Putting the local pages on the screen: the embedded window titled "Tidewell", docked at the
// right edge of its monitor, or, where no embedded window can be had or it is not wanted
// (TIDEWELL_BROWSER set), a message box and the default browser.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "desktop/desktop_services.h"
#include "desktop/embedded_view.h"
#include "desktop/sleeper.h"
#include "desktop/view_runtime.h"
#include "desktop/window_edge.h"
#include "desktop/window_system.h"

namespace tidewell {

// What the user interface is given by the process: where its lines go, the configured
// window size (0: not set) and, for a platform that installs its view runtime itself, where
// the installer is downloaded from (the deployment settings).
struct UiSettings {
  std::shared_ptr<Logger> logger;
  int64_t window_width = 0;
  int64_t window_height = 0;
  std::string view_runtime_installer_url;
};

// Runs the user interface on the calling thread, which must be the main thread. Returns when
// the window's event loop ends; never returns in the browser fallback.
void RunEmbeddedUi(const std::string& listen_addr, const UiSettings& ui);

// True when TIDEWELL_BROWSER is set to anything but the empty text: the pages go to the
// default browser without trying the embedded window.
bool BrowserForced();

// The docking finds the window by this exact title.
inline constexpr std::string_view kWindowTitle = "Tidewell";
inline constexpr std::string_view kBrowserForcedReason = "已设置 TIDEWELL_BROWSER=1";
inline constexpr std::string_view kViewCreateFailed = "内置窗口创建失败：";
inline constexpr int kDefaultWindowWidth = 400;
// Required by the start's design, not a guess: the docking waits this long for the new window
// to be mapped by the main thread's loop before it looks for it.
inline constexpr std::chrono::milliseconds kEdgeSetupDelay{300};

// Everything the user interface needs from the platform it runs on.
struct DesktopPlatform {
  ViewRuntime& runtime;
  EmbeddedView& view;
  DesktopServices& services;
  WindowSystem& windows;
  WindowEdge& edge;
  Sleeper& sleeper;
  TaskLauncher launch;
};

// RunEmbeddedUi on a given platform.
void RunEmbeddedUiOn(DesktopPlatform& platform, const std::string& listen_addr, const UiSettings& ui);

// RunEmbeddedUiOn the system's own runtime check, view, services and windows, with the real
// waits and the docking around them, the view told of each collapse. The docking's tasks are
// stopped and joined before it returns.
void RunEmbeddedUiWith(ViewRuntime& runtime, EmbeddedView& view, DesktopServices& services, WindowSystem& windows,
                       const std::string& listen_addr, const UiSettings& ui);

// Tells the user why in the platform's words, opens `address` in the default browser and parks
// the calling thread.
void RunExternalBrowserMode(DesktopPlatform& platform, const std::string& address, const std::string& reason,
                            const std::shared_ptr<Logger>& logger);

// Width and height of the new window: the configured values where set (1 or more), else a
// width of kDefaultWindowWidth and the primary screen's height.
PixelSize ResolveWindowSize(int64_t configured_width, int64_t configured_height, WindowSystem& windows);

// The message box text of the browser fallback: the runtime's lead, the reason, what happens
// instead and, where the platform has any, how to get the runtime.
std::string FallbackMessageText(const ViewRuntimeTexts& texts, const std::string& reason);

}  // namespace tidewell
