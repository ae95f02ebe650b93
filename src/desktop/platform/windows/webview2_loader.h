#pragma once
// WebView2Loader.dll, the SDK's loader of the WebView2 runtime, taken from the executable's
// own folder at run time (mingw cannot link the SDK's static loader, built for MSVC).

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "desktop/platform/windows/webview2_host.h"

namespace tidewell {

inline constexpr const wchar_t* kWebView2LoaderFileName = L"WebView2Loader.dll";
inline constexpr const char* kWebView2LoaderEntry = "CreateCoreWebView2EnvironmentWithOptions";

// Reasons for the browser fallback; each names the DLL.
inline constexpr const char* kLoaderMissingReason = "未找到 WebView2Loader.dll（应与 tidewell.exe 放在同一文件夹）: ";
inline constexpr const char* kLoaderUnusableReason = "WebView2Loader.dll 无法使用: ";

class WebView2Loader {
 public:
  // Loads `folder`\WebView2Loader.dll by its full path, so that neither the search path nor
  // the working directory can put another DLL in its place; the DLL's own imports come
  // from its folder and System32 only.
  static Result<WebView2Loader> LoadFrom(const std::wstring& folder);
  // The same, from the folder of the running executable.
  static Result<WebView2Loader> LoadBesideExecutable();

  // CreateCoreWebView2EnvironmentWithOptions of the loaded DLL, with the runtime Windows
  // has installed and default options. Keeps the DLL loaded for as long as it lives.
  WebView2EnvironmentFactory EnvironmentFactory() const;

 private:
  using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  struct ModuleFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };

  std::shared_ptr<HINSTANCE__> module_;
  CreateEnvironment create_ = nullptr;
};

}  // namespace tidewell
