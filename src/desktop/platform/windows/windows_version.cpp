#include "desktop/platform/windows/windows_version.h"

#include <windows.h>

#include <fmt/format.h>

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(osVersionInfoEx*);

}  // namespace

WindowsVersion readWindowsVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return {};
  osVersionInfoEx info{};
  info.osVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return {};
  return WindowsVersion{info.majorVersion, info.buildNumber, true};
}

std::string windowsVersionString(const WindowsVersion& version) {
  if (!version.ok) return UnknownWindowsVersion;
  return fmt::format("Windows {} (Build {})", version.major, version.build);
}

std::string windowsVersionString() { return windowsVersionString(readWindowsVersion()); }

bool isWebView2SupportedOS(const WindowsVersion& version) {
  return version.ok && version.major >= WebView2MinimumMajor && version.build >= WebView2MinimumBuild;
}

bool isWebView2SupportedOS() { return isWebView2SupportedOS(readWindowsVersion()); }
