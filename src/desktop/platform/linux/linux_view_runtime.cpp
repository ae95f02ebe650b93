/*
 * Checks in turn for a display, a working GTK and WebKit's default context; the first check that
 * fails supplies the reason, and success carries no reason.
 */
#include "desktop/platform/linux/linux_view_runtime.h"

#include <webkit2/webkit2.h>

#include "desktop/platform/linux/gtk_session.h"

namespace tidewell {

const ViewRuntimeTexts& PlatformViewTexts() { return kLinuxViewTexts; }

ViewRuntimeVerdict LinuxViewRuntime::CanUseEmbeddedWebView() {
  if (!DisplayAvailable()) return {false, kNoDesktopReason};
  if (!EnsureGtk()) return {false, kGtkInitFailedReason};
  if (webkit_web_context_get_default() == nullptr) return {false, kWebKitInitFailedReason};
  return {true, {}};
}

}  // namespace tidewell
