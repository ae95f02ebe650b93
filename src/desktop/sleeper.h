#pragma once
// Waiting, injected so that tests step through waits instead of sitting them out.

#include <chrono>
#include <functional>
#include <thread>

namespace tidewell {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Starts `task` on a thread of its own that nobody waits for.
using TaskLauncher = std::function<void(std::function<void()> task)>;

inline void LaunchDetached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace tidewell
