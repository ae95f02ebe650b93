#include "desktop/platform/linux/x11_errors.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

std::array<std::atomic<Display*>, 4> tolerant{};
std::mutex installLock;
XErrorHandler previousHandler = nullptr;
bool installed = false;

int onXError(Display* display, XErrorEvent* event) {
  for (const auto& own : tolerant)
    if (own.load() == display) return 0;
  return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

}  // namespace

void tolerateXErrors(Display* display) {
  std::lock_guard lock(installLock);
  for (auto& slot : tolerant) {
    Display* empty = nullptr;
    if (slot.compare_exchange_strong(empty, display)) break;
  }
  if (!installed) {
    installed = true;
    previousHandler = XSetErrorHandler(onXError);
  }
}

void forgetXErrors(Display* display) {
  for (auto& slot : tolerant) {
    Display* expected = display;
    slot.compare_exchange_strong(expected, nullptr);
  }
}
