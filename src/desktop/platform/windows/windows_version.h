#pragma once
// Which Windows this is, as the kernel tells it (RtlGetVersion is not subject to the
// compatibility shims that make GetVersionExW answer 6.2 to programs without a manifest).

#include <cstdint>
#include <string>

// The record RtlGetVersion fills, laid out as RTL_OSVERSIONINFOEXW.
struct osVersionInfoEx {
  uint32_t osVersionInfoSize;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  wchar_t csdVersion[128];
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;
  uint8_t reserved;
};
static_assert(sizeof(osVersionInfoEx) == 284);

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t build = 0;
  bool ok = false;  // false when the kernel could not be asked
};

inline constexpr uint32_t WebView2MinimumMajor = 10;
inline constexpr uint32_t WebView2MinimumBuild = 17763;  // Windows 10 version 1809
inline constexpr const char* UnknownWindowsVersion = "未知版本";

WindowsVersion readWindowsVersion();

// "Windows 10 (Build 19045)", or UnknownWindowsVersion when the version could not be read.
std::string windowsVersionString(const WindowsVersion& version);
std::string windowsVersionString();

bool isWebView2SupportedOS(const WindowsVersion& version);
bool isWebView2SupportedOS();
