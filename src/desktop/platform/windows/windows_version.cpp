#include "desktop/platform/windows/windows_version.h"

#include <windows.h>

#include <fmt/format.h>

namespace tidewell {

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OsVersionInfoEx*);

}  // namespace

WindowsVersion ReadWindowsVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return {};
  OsVersionInfoEx info{};
  info.os_version_info_size = sizeof info;
  if (rtl_get_version(&info) != 0) return {};
  return WindowsVersion{info.major_version, info.build_number, true};
}

std::string WindowsVersionString(const WindowsVersion& version) {
  if (!version.ok) return kUnknownWindowsVersion;
  return fmt::format("Windows {} (Build {})", version.major, version.build);
}

std::string WindowsVersionString() { return WindowsVersionString(ReadWindowsVersion()); }

bool IsWebView2SupportedOs(const WindowsVersion& version) {
  // Windows 11 also reports major 10, with a higher build, so it passes; 10 with build 17134 does
  // not.
  return version.ok && version.major >= kWebView2MinimumMajor && version.build >= kWebView2MinimumBuild;
}

bool IsWebView2SupportedOs() { return IsWebView2SupportedOs(ReadWindowsVersion()); }

}  // namespace tidewell
