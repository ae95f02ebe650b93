#pragma once
// Waiting for a condition that another thread or process makes true: the test looks again every
// `every` until it holds or `limit` has passed, so it waits for the event itself and never for a
// pause it hopes is long enough.

#include <chrono>
#include <thread>

namespace tidewell {

// True once `holds()` is; false when it still is not at `limit`, looked at one last time then.
template <typename Condition>
bool WaitUntil(Condition&& holds, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace tidewell
