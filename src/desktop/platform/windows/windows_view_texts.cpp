#include "desktop/platform/windows/windows_view_texts.h"

const ViewRuntimeTexts& PlatformViewTexts() { return kWindowsViewTexts; }
