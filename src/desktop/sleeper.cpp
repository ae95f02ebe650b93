#include "desktop/sleeper.h"

#include "common/mutex.h"

namespace tidewell {

bool RealSleeper::SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  Mutex mutex;
  CondVar woken;
  bool stopped = false;
  // Run at once when the stop was asked for already; its end is waited for when it goes.
  const std::stop_callback wake(stop, [&] {
    MutexLock lock(mutex);
    stopped = true;
    woken.NotifyAll();
  });
  MutexLock lock(mutex);
  return !woken.WaitFor(mutex, duration, [&] { return stopped; });
}

}  // namespace tidewell
