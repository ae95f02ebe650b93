#pragma once
// The locks of this program, as the standard ones with the words clang's thread-safety analysis
// reads (common/thread_annotations.h): std::mutex and its scoped holders carry none, so a member
// marked GUARDED_BY a std::mutex could not be checked. Nothing is added to the standard types'
// behaviour; under gcc these are the standard types with other names.
//
//   Mutex        std::mutex
//   TimedMutex   std::timed_mutex, for a lock that a caller gives up on after a while
//   SharedMutex  std::shared_mutex, for state read far more often than it is replaced
//   MutexLock    holds any of them exclusively for a scope (std::unique_lock)
//   SharedLock   holds a SharedMutex shared for a scope (std::shared_lock)
//   CondVar      std::condition_variable, waiting on a held Mutex

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/thread_annotations.h"

namespace tidewell {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

class CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Waits up to `limit` for the lock; true when it was taken.
  template <typename Rep, typename Period>
  [[nodiscard]] bool TryLockFor(std::chrono::duration<Rep, Period> limit) TRY_ACQUIRE(true) {
    return mutex_.try_lock_for(limit);
  }

 private:
  std::timed_mutex mutex_;
};

class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mu` exclusively from construction to the end of the scope. Unlock and Lock let go of it
// and take it again within the scope (a slow call made without the lock); the destructor lets
// go only of a lock it still holds, so an early return or an exception between the two is safe.
template <typename M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  // Takes over a lock the caller already holds, as from a successful TryLock.
  MutexLock(M& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};

class SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~SharedLock() RELEASE() { mu_.UnlockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable whose waits name the Mutex they need held, so that the analysis checks
// the waiter holds it. Each wait hands the held std::mutex to std::condition_variable for its
// duration and returns with it held again, as the standard wait does; the Mutex stays held as
// far as the analysis and the caller's MutexLock are concerned.
//
// A predicate runs with the lock held, but the analysis does not know that of a lambda: one that
// reads guarded members says so with REQUIRES(mu) after its parameter list.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  // One wait, which may also end without a notification: the caller looks again in a loop.
  void Wait(Mutex& mu) REQUIRES(mu) {
    LentLock lent(mu);
    cv_.wait(lent.lock);
  }
  template <typename Clock, typename Duration>
  void WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
    LentLock lent(mu);
    (void)cv_.wait_until(lent.lock, deadline);
  }

  // Waits until `ready()` is true.
  template <typename Predicate>
  void Wait(Mutex& mu, Predicate ready) REQUIRES(mu) {
    LentLock lent(mu);
    cv_.wait(lent.lock, std::move(ready));
  }
  // Waits up to `limit` until `ready()` is true; returns what `ready()` said last.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> limit, Predicate ready) REQUIRES(mu) {
    LentLock lent(mu);
    return cv_.wait_for(lent.lock, limit, std::move(ready));
  }

 private:
  // The caller's held std::mutex, seen by the standard wait as a std::unique_lock. The standard
  // wait always returns, or throws from the predicate, with the mutex held again; the caller
  // still owns it then, so it is handed back without being unlocked.
  struct LentLock {
    explicit LentLock(Mutex& mu) : lock(mu.mutex_, std::adopt_lock) {}
    ~LentLock() { (void)lock.release(); }
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable cv_;
};

}  // namespace tidewell
