#pragma once
// Whether an embedded web view can be had on this machine, and what the user and the log are
// told about it in the words of the platform's runtime.

#include <string>
#include <string_view>

namespace tidewell {

struct ViewRuntimeVerdict {
  bool usable = false;
  std::string reason;  // why not, for the user; empty when usable
};

class ViewRuntime {
 public:
  virtual ~ViewRuntime() = default;
  // May prepare the runtime first (a platform may install it), which can take minutes.
  virtual ViewRuntimeVerdict CanUseEmbeddedWebView() = 0;
};

// The texts that name the view runtime; the rest of the browser fallback's words are the same
// on every platform (FallbackMessageText), and so are the caption and the two log lines, by
// which the staff and support know the runtime.
struct ViewRuntimeTexts {
  std::string_view fallback_lead;  // the box's first line: no embedded view here
  std::string_view runtime_help;   // the box's last lines, how to get the runtime; may be empty
  // The fallback's message box.
  std::string_view fallback_caption = "WebView2 提示";
  // Logged before the reason of a fallback.
  std::string_view unusable_line = "WebView2 不可用，改用系统浏览器:";
  // Logged when the embedded view is taken.
  std::string_view usable_line = "WebView2 运行环境检测通过，使用内置窗口";
};

// The texts of the platform built for; its layer defines them.
const ViewRuntimeTexts& PlatformViewTexts();

}  // namespace tidewell
