// The locks that carry the thread-safety annotations: a scoped lock lets go exactly once, however
// its scope ends, a shared lock lets readers in together and keeps writers out, and a wait on a
// CondVar wakes when told and always gives the lock back to its caller held.

#include "common/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/thread_state.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

// Whether another thread can take `mu` right now (and lets go of it at once if so).
template <typename M>
bool FreeForOthers(M& mu) {
  return std::async(std::launch::async,
                    [&mu] {
                      if (!mu.TryLock()) return false;
                      mu.Unlock();
                      return true;
                    })
      .get();
}

template <typename M>
void ExpectHeldForItsScopeOnly() {
  M mu;
  {
    MutexLock hold(mu);
    EXPECT_FALSE(FreeForOthers(mu));
  }
  EXPECT_TRUE(FreeForOthers(mu)) << "let go at scope end";

  ASSERT_TRUE(mu.TryLock());
  { MutexLock adopted(mu, std::adopt_lock); }
  EXPECT_TRUE(FreeForOthers(mu)) << "an adopted lock is let go at scope end too";

  {
    MutexLock hold(mu);
    hold.Unlock();
    EXPECT_TRUE(FreeForOthers(mu)) << "let go early";
    hold.Lock();
    EXPECT_FALSE(FreeForOthers(mu)) << "taken again";
  }
  EXPECT_TRUE(FreeForOthers(mu));
}

}  // namespace

TEST(MutexLock, HoldsEachKindOfMutexForItsScopeOnly) {
  ExpectHeldForItsScopeOnly<Mutex>();
  ExpectHeldForItsScopeOnly<TimedMutex>();
}

TEST(MutexLock, LetGoEarlyItDoesNotLetGoAgainAtScopeEnd) {
  Mutex mu;
  std::promise<void> taken;
  std::promise<void> scope_ended;
  std::thread other;
  {
    MutexLock hold(mu);
    hold.Unlock();
    other = std::thread([&] {
      MutexLock mine(mu);
      taken.set_value();
      scope_ended.get_future().wait();
      EXPECT_FALSE(FreeForOthers(mu)) << "the first scope's end let go of this thread's lock";
    });
    taken.get_future().wait();
  }
  scope_ended.set_value();
  other.join();
}

TEST(SharedLock, ReadersShareAndAWriterWaitsForThemAll) {
  SharedMutex mu;
  std::atomic<bool> second_reader_in{false};
  std::atomic<bool> writer_in{false};
  std::thread second_reader;
  std::thread writer;
  {
    SharedLock reading(mu);
    second_reader = std::thread([&] {
      SharedLock also_reading(mu);
      second_reader_in = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return second_reader_in.load(); }, 5s)) << "a second reader waited for the first";
    std::atomic<pid_t> writer_thread{0};
    writer = std::thread([&] {
      writer_thread = ThisThreadId();
      MutexLock writing(mu);
      writer_in = true;
    });
    // Once it has its id only the lock can put the writer to sleep: in, or asleep, it has tried.
    EXPECT_TRUE(WaitUntil([&] { return writer_in || (writer_thread != 0 && Sleeping(writer_thread)); }, 5s))
        << "the writer neither got in nor waits";
    EXPECT_FALSE(writer_in.load()) << "a writer got in beside a reader";
  }
  EXPECT_TRUE(WaitUntil([&] { return writer_in.load(); }, 5s)) << "the writer still waits after the reader let go";
  second_reader.join();
  writer.join();
}

TEST(CondVar, AWaiterWakesWhenToldAndHoldsTheLockOnReturn) {
  Mutex mu;
  CondVar changed;
  bool ready = false;
  std::atomic<bool> holding{false};
  auto waiter = std::async(std::launch::async, [&] {
    MutexLock hold(mu);
    holding = true;
    const auto start = std::chrono::steady_clock::now();
    // The limit is far off: a notification lost on the way shows as the whole wait.
    const bool met = changed.WaitFor(mu, 30s, [&] { return ready; });
    const bool held = !FreeForOthers(mu);
    return std::tuple{met, std::chrono::steady_clock::now() - start < 10s, held};
  });
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }, 5s));
  {
    // The waiter holds the lock until its wait lets go of it: once the lock is ours, it waits.
    MutexLock hold(mu);
    ready = true;
  }
  changed.NotifyAll();
  const auto [met, promptly, held] = waiter.get();
  EXPECT_TRUE(met);
  EXPECT_TRUE(promptly) << "woken by the notification, not by the limit";
  EXPECT_TRUE(held);
}

TEST(CondVar, TimedWaitsReturnAtTheirLimitHoldingTheLock) {
  Mutex mu;
  CondVar never;
  MutexLock hold(mu);
  EXPECT_FALSE(never.WaitFor(mu, 20ms, [] { return false; }));
  EXPECT_FALSE(FreeForOthers(mu));
  never.WaitUntil(mu, std::chrono::steady_clock::now() + 20ms);
  EXPECT_FALSE(FreeForOthers(mu));
}

TEST(CondVar, APredicateThatThrowsLeavesTheLockWithItsCaller) {
  Mutex mu;
  CondVar changed;
  {
    MutexLock hold(mu);
    EXPECT_THROW(changed.Wait(mu, []() -> bool { throw std::runtime_error("predicate"); }), std::runtime_error);
    EXPECT_FALSE(FreeForOthers(mu)) << "the wait let go of its caller's lock";
  }
  EXPECT_TRUE(FreeForOthers(mu));
}

}  // namespace tidewell
