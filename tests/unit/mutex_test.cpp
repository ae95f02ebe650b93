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

// Waits up to `limit` for `done`.
bool Within(std::chrono::milliseconds limit, const std::atomic<bool>& done) {
  for (auto end = std::chrono::steady_clock::now() + limit; !done && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  return done;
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
    EXPECT_TRUE(Within(5s, second_reader_in)) << "a second reader waited for the first";
    writer = std::thread([&] {
      MutexLock writing(mu);
      writer_in = true;
    });
    EXPECT_FALSE(Within(50ms, writer_in)) << "a writer got in beside a reader";
  }
  EXPECT_TRUE(Within(5s, writer_in)) << "the writer still waits after the reader let go";
  second_reader.join();
  writer.join();
}

TEST(CondVar, AWaiterWakesWhenToldAndHoldsTheLockOnReturn) {
  Mutex mu;
  CondVar changed;
  bool ready = false;
  auto waiter = std::async(std::launch::async, [&] {
    MutexLock hold(mu);
    const auto start = std::chrono::steady_clock::now();
    // The limit is far off: a notification lost on the way shows as the whole wait.
    const bool met = changed.WaitFor(mu, 30s, [&] { return ready; });
    const bool held = !FreeForOthers(mu);
    return std::tuple{met, std::chrono::steady_clock::now() - start < 10s, held};
  });
  std::this_thread::sleep_for(20ms);
  {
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
