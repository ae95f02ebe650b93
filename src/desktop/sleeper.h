#pragma once
// Waiting, injected so that tests step through waits instead of sitting them out.

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace tidewell {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
  // Sleeps `duration` unless `stop` is asked for first; false when it was. A stepping sleeper
  // needs no more than this; the real one wakes as soon as the stop is asked for.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    SleepFor(duration);
    return !stop.stop_requested();
  }
};

class RealSleeper final : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) override;
};

}  // namespace tidewell
