#include "desktop/platform/windows/windows_view_runtime.h"

ViewRuntimeVerdict WindowsViewRuntime::canUseEmbeddedWebView() {
  auto loaded = WebView2Loader::loadBesideExecutable();
  if (!loaded) return {false, loaded.error().message()};
  loader_ = std::move(*loaded);
  RealSleeper sleeper;
  return ::canUseEmbeddedWebView(settings_, sleeper);
}

WebView2EnvironmentFactory WindowsViewRuntime::environmentFactory() {
  return [this](const wchar_t* userDataFolder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (!loader_) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return loader_->environmentFactory()(userDataFolder, done);
  };
}
