#pragma once
// GTK belongs to the main thread. These helpers start it there and let other threads hand it
// work.

#include <chrono>
#include <functional>

namespace tidewell {

// True when the environment names a graphical display (DISPLAY or WAYLAND_DISPLAY).
bool DisplayAvailable();

// Initialises GTK once; main thread only. False when no display can be opened.
bool EnsureGtk();

// Runs `work` on the main thread's event loop and waits for it, at most `limit`. Returns
// false when it did not run in time (the loop has ended or is busy); it may still run later.
bool RunOnMainThread(std::function<void()> work, std::chrono::milliseconds limit);

// Hands `work` to the main thread's event loop without waiting for it; from the main thread
// itself it runs at once.
void PostToMainThread(std::function<void()> work);

}  // namespace tidewell
