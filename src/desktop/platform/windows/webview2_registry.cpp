#include "desktop/platform/windows/webview2_registry.h"

#include <cwctype>
#include <string_view>

#include "desktop/platform/windows/win_handle.h"

namespace {

std::wstring_view trimmed(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return text;
}

bool holdsUsableVersion(const WebView2RegistryLocation& location) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(location.root, location.key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  UniqueRegKey key(opened);
  wchar_t buffer[WebView2VersionBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = WebView2VersionBufferBytes;
  if (RegQueryValueExW(key.get(), WebView2VersionValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Up to the first zero unit, or the whole buffer when the data carries none.
  std::wstring_view text(buffer, std::size(buffer));
  text = text.substr(0, text.find(L'\0'));
  text = trimmed(text);
  return !text.empty() && text != L"0.0.0.0";
}

}  // namespace

bool isWebView2Installed() {
  for (const auto& location : WebView2RegistryLocations) {
    if (holdsUsableVersion(location)) return true;
  }
  return false;
}

bool waitForWebView2Installed(std::chrono::milliseconds limit, Sleeper& sleeper) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (isWebView2Installed()) return true;
    sleeper.sleepFor(WebView2PollInterval);
  }
  return isWebView2Installed();
}
