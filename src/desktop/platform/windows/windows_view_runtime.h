#pragma once
// Whether the WebView2 panel can be had on this machine: the loader DLL beside the executable
// first (without it no runtime helps), then the runtime, installed silently where Windows
// supports it.

#include <optional>

#include "desktop/platform/windows/webview2_installer.h"
#include "desktop/platform/windows/webview2_loader.h"
#include "desktop/view_runtime.h"

namespace tidewell {

class WindowsViewRuntime final : public ViewRuntime {
 public:
  explicit WindowsViewRuntime(WebView2InstallSettings settings) : settings_(std::move(settings)) {}
  ViewRuntimeVerdict CanUseEmbeddedWebView() override;

  // Creates environments through the loader that CanUseEmbeddedWebView loaded; before that,
  // or without it, every creation fails with the loader's absence.
  WebView2EnvironmentFactory EnvironmentFactory();

 private:
  WebView2InstallSettings settings_;
  std::optional<WebView2Loader> loader_;
};

}  // namespace tidewell
