#include "support/stepped_pool_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "sources/mysql_connection.h"

namespace tidewell {

namespace {

// Longer than a ping into a forgotten connection takes to fail.
constexpr auto kSettleLimit = std::chrono::seconds(kReadWriteTimeoutSeconds + 5);

}  // namespace

PoolClock::TimePoint SteppedPoolClock::Now() {
  MutexLock hold(lock_);
  return now_;
}

void SteppedPoolClock::SleepUntil(CondVar& changed, Mutex& lock, TimePoint until) {
  {
    MutexLock hold(lock_);
    Sleeper& sleeper = sleepers_[&changed];
    sleeper.lock = &lock;
    // A step between the keeper's look at the time and here: it looks again at once.
    if (until <= now_) {
      sleeper.asleep = false;
      return;
    }
    sleeper.until = until;
    sleeper.asleep = true;
    ++sleeper.sleeps;
  }
  settled_.NotifyAll();
  changed.Wait(lock);
  MutexLock hold(lock_);
  sleepers_[&changed].asleep = false;
}

void SteppedPoolClock::Advance(std::chrono::nanoseconds by) {
  // Every sleeping keeper is woken, not only those whose time came: one may have a notification
  // of its pool's still to take in (a connection just handed back), so "asleep" alone would not
  // say that it has looked at its connections since.
  struct Woken {
    CondVar* changed;
    Mutex* lock;
    uint64_t sleeps;
  };
  std::vector<Woken> woken;
  {
    MutexLock hold(lock_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(by);
    for (const auto& [changed, sleeper] : sleepers_) {
      if (sleeper.asleep) woken.push_back({changed, sleeper.lock, sleeper.sleeps});
    }
  }
  for (const Woken& w : woken) {
    // A keeper marked asleep holds its pool's lock until it waits: once the lock is had, the
    // notification cannot miss it.
    { MutexLock wait_entered(*w.lock); }
    w.changed->NotifyAll();
  }
  MutexLock hold(lock_);
  const bool settled = settled_.WaitFor(lock_, kSettleLimit, [this, &woken]() REQUIRES(lock_) {
    return Settled() && std::all_of(woken.begin(), woken.end(), [this](const Woken& w) REQUIRES(lock_) {
             return sleepers_[w.changed].sleeps > w.sleeps;
           });
  });
  EXPECT_TRUE(settled) << "a pool's keeper did not settle after the clock's step";
}

void SteppedPoolClock::AwaitKeepers(size_t count) {
  MutexLock hold(lock_);
  const bool asleep = settled_.WaitFor(
      lock_, kSettleLimit, [this, count]() REQUIRES(lock_) { return sleepers_.size() >= count && Settled(); });
  EXPECT_TRUE(asleep) << "fewer than " << count << " keepers sleep on the clock";
}

bool SteppedPoolClock::Settled() const {
  return std::all_of(sleepers_.begin(), sleepers_.end(), [this](const auto& entry) REQUIRES(lock_) {
    return entry.second.asleep && entry.second.until > now_;
  });
}

void QuietSpell(SteppedPoolClock& clock, std::chrono::seconds length, std::chrono::milliseconds real_second) {
  for (auto passed = std::chrono::seconds(0); passed < length; passed += std::chrono::seconds(1)) {
    std::this_thread::sleep_for(real_second);
    clock.Advance(std::chrono::seconds(1));
  }
}

}  // namespace tidewell
