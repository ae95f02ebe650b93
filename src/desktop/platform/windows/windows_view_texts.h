#pragma once
// What the Windows program tells about WebView2. Plain text without Windows headers, so the
// Linux unit tests check it as well.

#include "desktop/view_runtime.h"

namespace tidewell {

inline constexpr ViewRuntimeTexts kWindowsViewTexts{
    .fallback_lead = "未检测到可用的 WebView2 内置窗口环境。",
    .runtime_help = "手动安装 WebView2：\nhttps://developer.microsoft.com/microsoft-edge/webview2/",
};

}  // namespace tidewell
