#pragma once
// On Linux the embedded view is WebKitGTK on GTK 3; nothing is installed at run time.

#include "desktop/view_runtime.h"

namespace tidewell {

inline constexpr const char* kNoDesktopReason =
    "未检测到图形桌面环境（DISPLAY 和 WAYLAND_DISPLAY 均未设置），无法使用内置窗口。";
inline constexpr const char* kGtkInitFailedReason = "无法连接图形桌面（GTK 初始化失败），无法使用内置窗口。";
inline constexpr const char* kWebKitInitFailedReason = "WebKitGTK 初始化失败，无法使用内置窗口。";

// Nothing to install here, so the box offers no help beyond the reason.
inline constexpr ViewRuntimeTexts kLinuxViewTexts{
    .fallback_lead = "未检测到可用的内置窗口环境。",
    .runtime_help = "",
};

class LinuxViewRuntime final : public ViewRuntime {
 public:
  // Main thread only: it initialises GTK.
  ViewRuntimeVerdict CanUseEmbeddedWebView() override;
};

}  // namespace tidewell
