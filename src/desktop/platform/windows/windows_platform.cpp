// The user interface entry on Windows. This build carries no WebView2 component, so there is
// no embedded window to offer: the portable flow is run with a runtime that says so, and the
// pages open in the default browser, after the message box that tells the user why.

#include "desktop/embedded_ui.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/platform/windows/windows_desktop_services.h"

namespace {

constexpr std::string_view NoViewComponentReason = "此版本未包含内置窗口组件";

class NoBundledViewRuntime final : public ViewRuntime {
 public:
  ViewRuntimeVerdict canUseEmbeddedWebView() override { return {false, std::string(NoViewComponentReason)}; }
};

// Never reached past create(): the runtime above turns every start to the browser first.
class NoBundledView final : public EmbeddedView {
 public:
  Result<> create() override { return std::unexpected(makeError(std::string(NoViewComponentReason))); }
  void setTitle(const std::string&) override {}
  void setSize(int, int) override {}
  void navigate(const std::string&) override {}
  void run() override {}
  void destroy() override {}
};

}  // namespace

void runEmbeddedUI(const std::string& listenAddr, const UiSettings& ui) {
  // Never destroyed: the process ends in the browser fallback's wait.
  auto* runtime = new NoBundledViewRuntime();
  auto* view = new NoBundledView();
  auto* services = new WindowsDesktopServices();
  auto* windows = new Win32WindowSystem();
  auto* sleeper = new RealSleeper();
  auto* edge = new WindowEdge(*windows, *sleeper, LaunchDetached);
  DesktopPlatform platform{*runtime, *view, *services, *windows, *edge, *sleeper, LaunchDetached};
  runEmbeddedUIOn(platform, listenAddr, ui);
}
