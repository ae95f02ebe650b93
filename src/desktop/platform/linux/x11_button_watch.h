#pragma once
// The left mouse button as XInput2 raw events report it, on a connection and a thread of its
// own. The thread sleeps until the server sends an event, so that asking for the button costs
// no request to the server; raw events reach us whichever window the pointer is over and
// whoever holds a grab.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tidewell {

class X11ButtonWatch {
 public:
  using Clock = std::chrono::steady_clock;

  X11ButtonWatch() = default;
  X11ButtonWatch(const X11ButtonWatch&) = delete;
  X11ButtonWatch& operator=(const X11ButtonWatch&) = delete;
  ~X11ButtonWatch();

  // Opens the connection and starts the thread; false when there is no display or no XInput2.
  bool Start();
  bool Down() const { return down_.load(); }
  // When the left button last went down; the epoch when it never did.
  Clock::time_point LastPress() const { return Clock::time_point(Clock::duration(last_press_.load())); }

 private:
  void Run();
  void HandlePending();

  Display* display_ = nullptr;
  int xi_opcode_ = -1;
  int wake_read_ = -1;  // a pipe that ends the thread
  int wake_write_ = -1;
  std::thread thread_;
  std::atomic<bool> down_{false};
  std::atomic<Clock::rep> last_press_{0};
};

}  // namespace tidewell
