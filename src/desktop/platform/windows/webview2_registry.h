#pragma once
// Whether the Microsoft Edge WebView2 Runtime is installed, as its updater records it.

#include <windows.h>

#include <array>
#include <chrono>

#include "desktop/sleeper.h"

namespace tidewell {

struct WebView2RegistryLocation {
  HKEY root;
  const wchar_t* key;
};

// The runtime's client key under Edge Update, in the order it is probed. The paths are used
// exactly as written (no registry-view flag), so the WOW6432Node one is read literally.
inline const std::array<WebView2RegistryLocation, 3> kWebView2RegistryLocations{{
    {HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
}};

inline constexpr const wchar_t* kWebView2VersionValue = L"pv";
// A version longer than this is no version the updater writes; the query fails and the
// location counts as empty.
inline constexpr DWORD kWebView2VersionBufferBytes = 128;
inline constexpr std::chrono::seconds kWebView2PollInterval{2};

// True when one of the locations holds a version other than blank or "0.0.0.0" (what the
// updater leaves behind after an uninstall).
bool IsWebView2Installed();

// Checks every kWebView2PollInterval until the runtime shows up or `limit` has passed, then
// once more.
bool WaitForWebView2Installed(std::chrono::milliseconds limit, Sleeper& sleeper);

}  // namespace tidewell
