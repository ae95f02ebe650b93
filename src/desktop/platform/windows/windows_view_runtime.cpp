#include "desktop/platform/windows/windows_view_runtime.h"

namespace tidewell {

ViewRuntimeVerdict WindowsViewRuntime::CanUseEmbeddedWebView() {
  auto loaded = WebView2Loader::LoadBesideExecutable();
  if (!loaded) return {false, loaded.error().Message()};
  loader_ = std::move(*loaded);
  RealSleeper sleeper;
  return tidewell::CanUseEmbeddedWebView(settings_, sleeper);
}

WebView2EnvironmentFactory WindowsViewRuntime::EnvironmentFactory() {
  // Captures this, so the object must outlive the factory; loader_ is read at call time, so a
  // factory made before the check works after it.
  return [this](const wchar_t* user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (!loader_) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return loader_->EnvironmentFactory()(user_data_folder, done);
  };
}

}  // namespace tidewell
