#include "desktop/platform/linux/x11_errors.h"

#include <array>
#include <atomic>

#include "common/mutex.h"

namespace tidewell {

namespace {

std::array<std::atomic<Display*>, 4> tolerant{};
Mutex install_lock;
bool installed GUARDED_BY(install_lock) = false;
// Written once, under install_lock; read by the handler, which Xlib calls on whichever thread
// met the error and which must not wait for a lock.
std::atomic<XErrorHandler> previous_handler{nullptr};

int OnXError(Display* display, XErrorEvent* event) {
  for (const auto& own : tolerant)
    if (own.load() == display) return 0;
  const XErrorHandler previous = previous_handler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void TolerateXErrors(Display* display) {
  MutexLock lock(install_lock);
  for (auto& slot : tolerant) {
    Display* empty = nullptr;
    if (slot.compare_exchange_strong(empty, display)) break;
  }
  if (!installed) {
    installed = true;
    previous_handler.store(XSetErrorHandler(OnXError));
  }
}

void ForgetXErrors(Display* display) {
  for (auto& slot : tolerant) {
    Display* expected = display;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

}  // namespace tidewell
