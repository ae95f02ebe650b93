#pragma once
// Which Windows this is, as the kernel tells it (RtlGetVersion is not subject to the
// compatibility shims that make GetVersionExW answer 6.2 to programs without a manifest).

#include <cstdint>
#include <string>

namespace tidewell {

// The record RtlGetVersion fills, laid out as RTL_OSVERSIONINFOEXW.
struct OsVersionInfoEx {
  uint32_t os_version_info_size;
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id;
  wchar_t csd_version[128];
  uint16_t service_pack_major;
  uint16_t service_pack_minor;
  uint16_t suite_mask;
  uint8_t product_type;
  uint8_t reserved;
};
static_assert(sizeof(OsVersionInfoEx) == 284);

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t build = 0;
  bool ok = false;  // false when the kernel could not be asked
};

inline constexpr uint32_t kWebView2MinimumMajor = 10;
inline constexpr uint32_t kWebView2MinimumBuild = 17763;  // Windows 10 version 1809
inline constexpr const char* kUnknownWindowsVersion = "未知版本";

WindowsVersion ReadWindowsVersion();

// "Windows 10 (Build 19045)", or kUnknownWindowsVersion when the version could not be read.
std::string WindowsVersionString(const WindowsVersion& version);
std::string WindowsVersionString();

bool IsWebView2SupportedOs(const WindowsVersion& version);
bool IsWebView2SupportedOs();

}  // namespace tidewell
