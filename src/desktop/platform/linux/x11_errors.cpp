/*
 * Keeps a table of four connections for the process-wide Xlib handler: errors on those are
 * swallowed, others go to the handler that was there before.
 */
#include "desktop/platform/linux/x11_errors.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

std::array<std::atomic<Display*>, 4> tolerant{};
std::mutex install_lock;
XErrorHandler previous_handler = nullptr;
bool installed = false;

int OnXError(Display* display, XErrorEvent* event) {
  for (const auto& own : tolerant)
    if (own.load() == display) return 0;
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

}  // namespace

void TolerateXErrors(Display* display) {
  std::lock_guard lock(install_lock);
  for (auto& slot : tolerant) {
    Display* empty = nullptr;
    if (slot.compare_exchange_strong(empty, display)) break;
  }
  // Installed once only: a second time, previous_handler would become OnXError itself and foreign
  // errors would recurse without end.
  if (!installed) {
    installed = true;
    previous_handler = XSetErrorHandler(OnXError);
  }
}

void ForgetXErrors(Display* display) {
  for (auto& slot : tolerant) {
    Display* expected = display;
    slot.compare_exchange_strong(expected, nullptr);
  }
}
