// The user interface's tasks beside its main thread: each owned by the runner that started it,
// asked to stop and joined when the runner goes, and a real wait ends as soon as the stop is
// asked for.

#include "desktop/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/mutex.h"
#include "desktop/sleeper.h"

namespace tidewell {
namespace {

using namespace std::chrono_literals;

// Set by the task's thread, read by the test; a flag that the runner's join orders.
struct Ended {
  Mutex lock;
  CondVar changed;
  bool started GUARDED_BY(lock) = false;
  int stopped GUARDED_BY(lock) = 0;
};

TEST(TaskRunner, DroppingItWakesEveryTaskInItsWaitAndJoinsThem) {
  RealSleeper sleeper;
  Ended ended;
  auto runner = std::make_unique<TaskRunner>();
  const TaskLauncher launch = runner->Launcher();
  for (int i = 0; i < 2; ++i) {
    launch([&](std::stop_token stop) {
      {
        MutexLock lock(ended.lock);
        ended.started = true;
        ended.changed.NotifyAll();
      }
      // A day's wait: only the stop can end it while the test runs.
      const bool slept = sleeper.SleepUnlessStopped(24h, stop);
      MutexLock lock(ended.lock);
      if (!slept) ++ended.stopped;
    });
  }
  {
    MutexLock lock(ended.lock);
    ended.changed.Wait(ended.lock, [&]() REQUIRES(ended.lock) { return ended.started; });
  }
  runner.reset();
  MutexLock lock(ended.lock);
  EXPECT_EQ(ended.stopped, 2) << "both tasks ended by the stop before the runner was gone";
}

TEST(TaskRunner, ARealWaitAskedToStopAlreadyDoesNotWaitAndOneNotStoppedSleepsItsTime) {
  RealSleeper sleeper;
  std::stop_source asked;
  asked.request_stop();
  EXPECT_FALSE(sleeper.SleepUnlessStopped(24h, asked.get_token()));
  EXPECT_TRUE(sleeper.SleepUnlessStopped(1ms, std::stop_token{}));
}

}  // namespace
}  // namespace tidewell
