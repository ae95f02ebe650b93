#pragma once
// Time as the program's logic reads it: injected, so that tests step it instead of sleeping.

#include <chrono>

namespace tidewell {

class Clock {
 public:
  virtual ~Clock() = default;
  // For intervals, time-outs and ages within this run.
  virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;
  // For what is shown or stored with a date: when a profile was fetched, since when a source fails.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point MonotonicNow() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
};

}  // namespace tidewell
