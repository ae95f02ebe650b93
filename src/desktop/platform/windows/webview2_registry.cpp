#include "desktop/platform/windows/webview2_registry.h"

#include <cwctype>
#include <string_view>

#include "common/platform/windows/win_handle.h"

namespace tidewell {

namespace {

std::wstring_view Trimmed(std::wstring_view text) {
  while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
  return text;
}

bool HoldsUsableVersion(const WebView2RegistryLocation& location) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(location.root, location.key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  UniqueRegKey key(opened);
  // Zeroed, so data stored without a terminator still ends at a zero unit unless it fills all 64
  // units.
  wchar_t buffer[kWebView2VersionBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = kWebView2VersionBufferBytes;
  if (RegQueryValueExW(key.get(), kWebView2VersionValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Up to the first zero unit, or the whole buffer when the data carries none.
  std::wstring_view text(buffer, std::size(buffer));
  text = text.substr(0, text.find(L'\0'));
  text = Trimmed(text);
  return !text.empty() && text != L"0.0.0.0";
}

}  // namespace

bool IsWebView2Installed() {
  for (const auto& location : kWebView2RegistryLocations) {
    if (HoldsUsableVersion(location)) return true;
  }
  return false;
}

bool WaitForWebView2Installed(std::chrono::milliseconds limit, Sleeper& sleeper) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsWebView2Installed()) return true;
    sleeper.SleepFor(kWebView2PollInterval);
  }
  // The last sleep may run past the deadline, and a limit of zero skips the loop altogether; this
  // check covers both.
  return IsWebView2Installed();
}

}  // namespace tidewell
