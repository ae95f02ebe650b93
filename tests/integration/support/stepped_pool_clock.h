#pragma once
// A pools' clock (sources/mysql_pool.h, PoolClock) that stands still until the test steps it.
// A step wakes the keepers that sleep on it and returns once each has looked at its connections
// and sleeps again, so the pings the step made due are done, and their connections back in
// their pools, when Advance returns. A keeper is known to the clock from its first sleep on it
// (AwaitKeepers); the clock is stepped only while its pools live.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "common/mutex.h"
#include "sources/mysql_pool.h"

namespace tidewell {

class SteppedPoolClock : public PoolClock {
 public:
  TimePoint Now() override EXCLUDES(lock_);
  void SleepUntil(CondVar& changed, Mutex& lock, TimePoint until) override REQUIRES(lock) EXCLUDES(lock_);

  // Moves the clock on by `by`, then waits until every keeper has done what fell due and sleeps
  // again (the test fails when that takes longer than a read time-out).
  void Advance(std::chrono::nanoseconds by) EXCLUDES(lock_);

  // Waits until `count` keepers sleep on this clock, as a pool's does soon after its first
  // connection: a step before that would not wait for it.
  void AwaitKeepers(size_t count) EXCLUDES(lock_);

 private:
  struct Sleeper {
    Mutex* lock = nullptr;  // its pool's, held from its look at the time until its wait
    TimePoint until;
    bool asleep = false;
    uint64_t sleeps = 0;  // how often it went to sleep
  };

  Mutex lock_;  // taken after a pool's lock, never before
  CondVar settled_;
  // Whether every keeper known sleeps until a time to come.
  bool Settled() const REQUIRES(lock_);

  TimePoint now_ GUARDED_BY(lock_) = TimePoint(std::chrono::hours(1000));
  std::map<CondVar*, Sleeper> sleepers_ GUARDED_BY(lock_);  // by the keeper's condition variable
};

// A quiet spell of `length` on `clock`, one second at a time, each second `real_second` of real
// time for what counts real time (the relays' gateways, libcurl's idle bound).
void QuietSpell(SteppedPoolClock& clock, std::chrono::seconds length, std::chrono::milliseconds real_second);

}  // namespace tidewell
