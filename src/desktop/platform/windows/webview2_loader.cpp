#include "desktop/platform/windows/webview2_loader.h"

#include "common/platform/windows/module_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

Result<WebView2Loader> WebView2Loader::LoadFrom(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += kWebView2LoaderFileName;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(MakeError(kLoaderMissingReason + ToUtf8(path)));
  }
  // By its full path; what it imports comes from System32 only, not from the folder it sits in.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return std::unexpected(MakeError(kLoaderUnusableReason + WindowsErrorText(GetLastError()) + ": " + ToUtf8(path)));
  }
  WebView2Loader loader;
  loader.module_ = std::shared_ptr<HINSTANCE__>(module, ModuleFreer{});
  loader.create_ =
      reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(GetProcAddress(module, kWebView2LoaderEntry)));
  if (loader.create_ == nullptr) {
    return std::unexpected(
        MakeError(std::string(kLoaderUnusableReason) + "缺少函数 " + kWebView2LoaderEntry + ": " + ToUtf8(path)));
  }
  return loader;
}

Result<WebView2Loader> WebView2Loader::LoadBesideExecutable() {
  std::wstring exe = ModuleFileNameW();
  if (exe.empty()) return std::unexpected(MakeError(kLoaderUnusableReason + WindowsErrorText(GetLastError())));
  // Only a full path counts: a bare file name would be looked up on the search path.
  size_t slash = exe.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::unexpected(MakeError(kLoaderUnusableReason + ToUtf8(exe)));
  // Cutting at the slash turns C:\App\tidewell.exe into C:\App, and LoadFrom puts the separator
  // back.
  return LoadFrom(exe.substr(0, slash));
}

WebView2EnvironmentFactory WebView2Loader::EnvironmentFactory() const {
  return [module = module_, create = create_](const wchar_t* user_data_folder,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return create(nullptr, user_data_folder, nullptr, done);
  };
}

}  // namespace tidewell
