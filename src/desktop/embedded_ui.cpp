#include "desktop/embedded_ui.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "desktop/task_runner.h"

namespace tidewell {

namespace {

// Larger values are capped at INT_MAX; callers pass only values of 1 or more, so no lower bound is
// needed.
int ToPixels(int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT_MAX)); }

}  // namespace

bool BrowserForced() {
  // Any non-empty value counts, even "0".
  const char* value = std::getenv("TIDEWELL_BROWSER");
  return value != nullptr && *value != '\0';
}

PixelSize ResolveWindowSize(int64_t configured_width, int64_t configured_height, WindowSystem& windows) {
  PixelSize size;
  size.width = configured_width >= 1 ? ToPixels(configured_width) : kDefaultWindowWidth;
  // The screen is asked only when no height is configured: 0 by 0 on a screen 1080 high gives 400
  // by 1080.
  size.height = configured_height >= 1 ? ToPixels(configured_height) : PrimaryScreenSize(windows).height;
  return size;
}

std::string FallbackMessageText(const ViewRuntimeTexts& texts, const std::string& reason) {
  std::string text(texts.fallback_lead);
  text += "\n\n";
  text += reason;
  text += "\n\n";
  text += "将自动用系统默认浏览器打开Tidewell页面。\n";
  text += "后台服务（刷卡监控等）仍会正常运行。";
  if (!texts.runtime_help.empty()) {
    text += "\n\n";
    text += texts.runtime_help;
  }
  return text;
}

void RunExternalBrowserMode(DesktopPlatform& platform, const std::string& address, const std::string& reason,
                            const std::shared_ptr<Logger>& logger) {
  const ViewRuntimeTexts& texts = PlatformViewTexts();
  if (logger) {
    logger->Info(texts.unusable_line, reason);
    logger->Info("浏览器访问地址:", address);
  }
  platform.services.ShowMessageBox(std::string(texts.fallback_caption), FallbackMessageText(texts, reason),
                                   MessageKind::kInformation);
  platform.services.OpenExternalBrowser(address);
  platform.services.BlockForever();
}

void RunEmbeddedUiOn(DesktopPlatform& platform, const std::string& listen_addr, const UiSettings& ui) {
  const std::string address = "http://127.0.0.1" + listen_addr;
  if (BrowserForced()) return RunExternalBrowserMode(platform, address, std::string(kBrowserForcedReason), ui.logger);

  ViewRuntimeVerdict verdict = platform.runtime.CanUseEmbeddedWebView();
  if (!verdict.usable) return RunExternalBrowserMode(platform, address, verdict.reason, ui.logger);
  if (ui.logger) ui.logger->Info(PlatformViewTexts().usable_line);

  const PixelSize size = ResolveWindowSize(ui.window_width, ui.window_height, platform.windows);

  EmbeddedView& view = platform.view;
  if (auto created = view.Create(); !created) {
    // Without a window there is nothing to dock; the browser still shows the pages.
    return RunExternalBrowserMode(platform, address, std::string(kViewCreateFailed) + created.error().Message(),
                                  ui.logger);
  }
  view.SetTitle(std::string(kWindowTitle));
  view.SetSize(size.width, size.height);
  view.Navigate(address);

  platform.launch([&edge = platform.edge, &sleeper = platform.sleeper, width = size.width](std::stop_token stop) {
    if (sleeper.SleepUnlessStopped(kEdgeSetupDelay, stop)) edge.DockAtRightEdge(std::string(kWindowTitle), width, stop);
  });

  view.Run();
  view.Destroy();
}

void RunEmbeddedUiWith(ViewRuntime& runtime, EmbeddedView& view, DesktopServices& services, WindowSystem& windows,
                       const std::string& listen_addr, const UiSettings& ui) {
  // Never destroyed, like the platform's parts: the process ends right after RunEmbeddedUi
  // returns, and the window's procedure may call into the docking until then. The tasks that
  // use them are stopped and joined by `tasks` before this returns.
  auto* sleeper = new RealSleeper();
  TaskRunner tasks;
  auto* edge = new WindowEdge(windows, *sleeper, tasks.Launcher(),
                              [&view](bool collapsed) { view.TellPageCollapsed(collapsed); });
  DesktopPlatform platform{runtime, view, services, windows, *edge, *sleeper, tasks.Launcher()};
  RunEmbeddedUiOn(platform, listen_addr, ui);
}

}  // namespace tidewell
