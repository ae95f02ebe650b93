// WebView2Loader.dll taken from a given folder by full path (the real DLL of the SDK, copied
// beside this program by the build).

#include "wine_check.h"

#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/webview2_loader.h"

namespace tidewell {

namespace {

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// A fresh, empty folder under the temporary directory.
std::wstring FreshFolder(const wchar_t* name) {
  std::wstring folder = TemporaryDirectory() + name;
  std::wstring file = folder + L"\\" + kWebView2LoaderFileName;
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

}  // namespace

WINE_CASE(webview2_loader, the_sdk_loader_is_taken_from_the_given_folder) {
  const std::wstring here = FolderOf(ThisExecutable());
  REQUIRE(FileExists(here + L"\\" + kWebView2LoaderFileName));
  auto loaded = WebView2Loader::LoadFrom(here);
  REQUIRE(loaded.has_value());

  // With no runtime installed the real loader's environment cannot be made: the host says
  // so with the HRESULT, and no window is left behind.
  WebView2HostSettings settings;
  settings.user_data_folder = TemporaryDirectory() + L"tidewell-webview2-real";
  settings.creation_limit = std::chrono::seconds(20);
  WebView2Host host(loaded->EnvironmentFactory(), settings);
  auto created = host.Create();
  REQUIRE(!created.has_value());
  CHECK(created.error().Message().starts_with("创建 WebView2 环境失败: "));
  CHECK(created.error().Message().find("(0x8") != std::string::npos);
  CHECK(host.Window() == nullptr);
}

WINE_CASE(webview2_loader, missing_or_unusable_dll_is_named_in_the_reason) {
  // Missing, although the working directory holds one: that one is never taken.
  const std::wstring empty = FreshFolder(L"tidewell-loader-empty");
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(FolderOf(ThisExecutable()).c_str());
  auto missing = WebView2Loader::LoadFrom(empty);
  SetCurrentDirectoryW(previous);
  REQUIRE(!missing.has_value());
  CHECK_EQ(missing.error().Message(),
           "未找到 WebView2Loader.dll（应与 tidewell.exe 放在同一文件夹）: " + Narrow(empty + L"\\WebView2Loader.dll"));

  // Not a DLL at all.
  const std::wstring garbage = FreshFolder(L"tidewell-loader-garbage");
  REQUIRE(WriteFileBytes(garbage + L"\\" + kWebView2LoaderFileName, std::string(4096, 'x')));
  auto unusable = WebView2Loader::LoadFrom(garbage);
  REQUIRE(!unusable.has_value());
  CHECK(unusable.error().Message().starts_with("WebView2Loader.dll 无法使用: "));
  CHECK(unusable.error().Message().ends_with(Narrow(garbage + L"\\WebView2Loader.dll")));

  // A DLL without the loader's entry point.
  const std::wstring other = FreshFolder(L"tidewell-loader-other");
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  REQUIRE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(),
                    (other + L"\\" + kWebView2LoaderFileName).c_str(), FALSE));
  auto no_entry = WebView2Loader::LoadFrom(other);
  REQUIRE(!no_entry.has_value());
  CHECK_EQ(no_entry.error().Message(),
           std::string("WebView2Loader.dll 无法使用: 缺少函数 CreateCoreWebView2EnvironmentWithOptions: ") +
               Narrow(other + L"\\WebView2Loader.dll"));
}

}  // namespace tidewell
