// WebView2Loader.dll taken from a given folder by full path (the real DLL of the SDK, copied
// beside this program by the build).

#include "wine_check.h"

#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/webview2_loader.h"

namespace {

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// A fresh, empty folder under the temporary directory.
std::wstring freshFolder(const wchar_t* name) {
  std::wstring folder = temporaryDirectory() + name;
  std::wstring file = folder + L"\\" + WebView2LoaderFileName;
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace

WINE_CASE(webview2_loader, the_sdk_loader_is_taken_from_the_given_folder) {
  const std::wstring here = folderOf(executablePath());
  REQUIRE(fileExists(here + L"\\" + WebView2LoaderFileName));
  auto loaded = WebView2Loader::loadFrom(here);
  REQUIRE(loaded.has_value());

  // With no runtime installed the real loader's environment cannot be made: the host says
  // so with the HRESULT, and no window is left behind.
  WebView2HostSettings settings;
  settings.userDataFolder = temporaryDirectory() + L"tidewell-webview2-real";
  settings.creationLimit = std::chrono::seconds(20);
  WebView2Host host(loaded->environmentFactory(), settings);
  auto created = host.create();
  REQUIRE(!created.has_value());
  CHECK(created.error().message().starts_with(EnvironmentFailed));
  CHECK(created.error().message().find("(0x8") != std::string::npos);
  CHECK(host.window() == nullptr);
}

WINE_CASE(webview2_loader, missing_or_unusable_dll_is_named_in_the_reason) {
  // Missing, although the working directory holds one: that one is never taken.
  const std::wstring empty = freshFolder(L"tidewell-loader-empty");
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folderOf(executablePath()).c_str());
  auto missing = WebView2Loader::loadFrom(empty);
  SetCurrentDirectoryW(previous);
  REQUIRE(!missing.has_value());
  CHECK_EQ(missing.error().message(), std::string(LoaderMissingReason) + narrow(empty + L"\\WebView2Loader.dll"));

  // Not a DLL at all.
  const std::wstring garbage = freshFolder(L"tidewell-loader-garbage");
  REQUIRE(writeFile(garbage + L"\\" + WebView2LoaderFileName, std::string(4096, 'x')));
  auto unusable = WebView2Loader::loadFrom(garbage);
  REQUIRE(!unusable.has_value());
  CHECK(unusable.error().message().starts_with(LoaderUnusableReason));
  CHECK(unusable.error().message().ends_with(narrow(garbage + L"\\WebView2Loader.dll")));

  // A DLL without the loader's entry point.
  const std::wstring other = freshFolder(L"tidewell-loader-other");
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  REQUIRE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(),
                    (other + L"\\" + WebView2LoaderFileName).c_str(), FALSE));
  auto noEntry = WebView2Loader::loadFrom(other);
  REQUIRE(!noEntry.has_value());
  CHECK_EQ(noEntry.error().message(), std::string(LoaderUnusableReason) + "缺少函数 " + WebView2LoaderEntry + ": " +
                                          narrow(other + L"\\WebView2Loader.dll"));
}
