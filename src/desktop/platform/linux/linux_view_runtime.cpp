#include "desktop/platform/linux/linux_view_runtime.h"

#include <webkit2/webkit2.h>

#include "desktop/platform/linux/gtk_session.h"

ViewRuntimeVerdict LinuxViewRuntime::canUseEmbeddedWebView() {
  if (!displayAvailable()) return {false, NoDesktopReason};
  if (!ensureGtk()) return {false, GtkInitFailedReason};
  if (webkit_web_context_get_default() == nullptr) return {false, WebKitInitFailedReason};
  return {true, {}};
}
