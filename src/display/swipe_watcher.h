#pragma once
// Brings a card read to the display page without waiting for the page's next poll: while a
// page listens, the waiting card holders are read every `period`, and the swipe check — the
// same one /api/check runs — is run only when the list changed since the last round, a
// rotation is due, or a load that a fault of the way cost is due again (at once when the
// source that failed is back). A round that finds nothing new costs one
// query of the billing database and touches neither the member database nor the back office.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "config/deployment.h"
#include "display/customer_display.h"

namespace tidewell {

// The deployment's default, for a watcher built without deployment settings (tests, benchmarks).
inline constexpr std::chrono::milliseconds kDefaultWatchPeriod{kDefaultSwipeWatchPeriodMs};

class SwipeWatcher {
 public:
  SwipeWatcher(std::shared_ptr<CardReaderService> cards, CustomerDisplay& display,
               std::chrono::milliseconds period = kDefaultWatchPeriod);
  ~SwipeWatcher();
  SwipeWatcher(const SwipeWatcher&) = delete;
  SwipeWatcher& operator=(const SwipeWatcher&) = delete;

  // The watcher runs while at least one of these is held, and rests otherwise.
  class Listening {
   public:
    explicit Listening(SwipeWatcher* watcher) : watcher_(watcher) {}
    Listening(Listening&& other) noexcept : watcher_(std::exchange(other.watcher_, nullptr)) {}
    Listening& operator=(Listening&&) = delete;
    ~Listening() {
      if (watcher_) watcher_->Unlisten();
    }

   private:
    SwipeWatcher* watcher_;
  };
  Listening Listen() EXCLUDES(lock_);

  // One round; true when it ran the swipe check. The thread calls it every period; tests call it
  // directly. The check may wait on the back office, so the watcher's lock is not held.
  bool Tick() EXCLUDES(lock_);
  // Runs the next round now rather than at the end of the period: a source came back.
  void Wake() EXCLUDES(lock_);

 private:
  void Unlisten() EXCLUDES(lock_);
  void Run() EXCLUDES(lock_);

  const std::shared_ptr<CardReaderService> cards_;
  CustomerDisplay& display_;
  const std::chrono::milliseconds period_;

  Mutex lock_;
  CondVar wake_;
  int listeners_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool woken_ GUARDED_BY(lock_) = false;
  std::thread thread_ GUARDED_BY(lock_);  // started by the first Listen

  // Touched by Tick alone, which runs on one thread at a time.
  std::optional<std::vector<CardRecord>> last_list_;  // unset: nothing read yet, or the read failed
  bool last_read_failed_ = false;
  bool check_pending_ = false;  // the last check could not run (another was loading)
};

}  // namespace tidewell
