#include "desktop/embedded_ui.h"

#include <algorithm>
#include <climits>
#include <cstdlib>


namespace {

bool browserForced() {
  const char* value = std::getenv("TIDEWELL_BROWSER");
  return value != nullptr && *value != '\0';
}

int toPixels(int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT_MAX)); }

}  // namespace

PixelSize resolveWindowSize(int64_t configuredWidth, int64_t configuredHeight, WindowSystem& windows) {
  PixelSize size;
  size.width = configuredWidth >= 1 ? toPixels(configuredWidth) : DefaultWindowWidth;
  size.height = configuredHeight >= 1 ? toPixels(configuredHeight) : primaryScreenSize(windows).height;
  return size;
}

std::string fallbackMessageText(const std::string& reason) {
  std::string text = "未检测到可用的 WebView2 内置窗口环境。\n\n";
  text += reason;
  text += "\n\n";
  text += "将自动用系统默认浏览器打开Tidewell页面。\n";
  text += "后台服务（刷卡监控等）仍会正常运行。\n\n";
  text += "手动安装 WebView2：\n";
  text += WebViewDownloadPage;
  return text;
}

void runExternalBrowserMode(DesktopPlatform& platform, const std::string& address, const std::string& reason,
                            const std::shared_ptr<Logger>& logger) {
  if (logger) {
    logger->Info("WebView2 不可用，改用系统浏览器:", reason);
    logger->Info("浏览器访问地址:", address);
  }
  platform.services.showMessageBox(std::string(FallbackCaption), fallbackMessageText(reason), MessageBoxInformation);
  platform.services.openExternalBrowser(address);
  platform.services.blockForever();
}

void runEmbeddedUIOn(DesktopPlatform& platform, const std::string& listenAddr, const UiSettings& ui) {
  const std::string address = "http://127.0.0.1" + listenAddr;
  if (browserForced()) return runExternalBrowserMode(platform, address, std::string(BrowserForcedReason), ui.logger);

  ViewRuntimeVerdict verdict = platform.runtime.canUseEmbeddedWebView();
  if (!verdict.usable) return runExternalBrowserMode(platform, address, verdict.reason, ui.logger);
  if (ui.logger) ui.logger->Info("WebView2 运行环境检测通过，使用内置窗口");

  const PixelSize size = resolveWindowSize(ui.windowWidth, ui.windowHeight, platform.windows);

  EmbeddedView& view = platform.view;
  if (auto created = view.create(); !created) {
    // Without a window there is nothing to dock; the browser still shows the pages.
    return runExternalBrowserMode(platform, address, std::string(ViewCreateFailed) + created.error().message(),
                                  ui.logger);
  }
  view.setTitle(std::string(WindowTitle));
  view.setSize(size.width, size.height);
  view.navigate(address);

  platform.launch([&edge = platform.edge, &sleeper = platform.sleeper, width = size.width] {
    sleeper.sleepFor(EdgeSetupDelay);
    edge.setupTidewellWindowEdge(std::string(WindowTitle), width);
  });

  view.run();
  view.destroy();
}
