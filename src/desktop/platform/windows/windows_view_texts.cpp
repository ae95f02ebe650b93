#include "desktop/platform/windows/windows_view_texts.h"

namespace tidewell {

const ViewRuntimeTexts& PlatformViewTexts() { return kWindowsViewTexts; }

}  // namespace tidewell
