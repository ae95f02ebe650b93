#pragma once
// Xlib's default error handler ends the process. On our own connections an error only means
// that a window went away between two requests, so it is ignored there; errors on other
// connections (GTK's) still go to whoever handled them before.

#include <X11/Xlib.h>

namespace tidewell {

// Call right after opening `display`, before its first request.
void TolerateXErrors(Display* display);
// Call before closing `display`.
void ForgetXErrors(Display* display);

}  // namespace tidewell
