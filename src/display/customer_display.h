#pragma once
// The display state — which waiting card holder is shown, with which profile — and the rules
// that change it: the swipe check, rotation once a minute and switching by hand. Plain types
// in and out; the routes turn outcomes into answers.
//
// Every check and switch runs under one lock from first step to last, so each sees the state
// the one before it left. A load may wait on the back office for its whole time-out; a check or
// switch that cannot take the lock within `display_wait` gives up (kBusy) instead of queueing.
// The shown profile is published whole and read without the lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/mutex.h"
#include "display/display_sources.h"
#include "display/swipe_outcomes.h"

namespace tidewell {

// Who the profile is fetched for: the store and the back-office account of the configuration.
struct StoreAccount {
  std::string store_id;
  std::string username;
  std::string password;
};

// "paper-name-client": equal hashes are the same card holder.
std::string CardHash(const CardRecord& record);

inline constexpr std::chrono::seconds kRotationInterval{60};
// When a load fails for a fault of the way (a time-out, a lost or refused connection, a 5xx),
// the card holder is loaded again after these spells while they stay the candidate; the first
// no sooner than the page's next poll. A definite answer (not a member, login refused, a reply
// that says no) is not asked again.
inline constexpr std::chrono::seconds kLoadRetryDelays[] = {std::chrono::seconds(3), std::chrono::seconds(6),
                                                            std::chrono::seconds(12), std::chrono::seconds(24)};
// How long a check or a switch waits for another one's load before it answers busy.
inline constexpr std::chrono::milliseconds kDisplayWait{2000};

class CustomerDisplay {
 public:
  CustomerDisplay(DisplaySources sources, StoreAccount account, std::shared_ptr<Logger> logger,
                  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                  std::chrono::milliseconds display_wait = kDisplayWait);

  // One swipe check: drop the shown customer when seated or gone, read the waiting card
  // holders, pick one (rotating once a minute), and load them when they are new.
  CheckOutcome Check() EXCLUDES(lock_);
  // One step back or forward among the waiting card holders, loading the target at once.
  SwitchOutcome Switch(SwitchDirection direction) EXCLUDES(lock_);

  // Whether the next check would rotate; false while a check or switch is running.
  bool RotationDueNow() EXCLUDES(lock_);
  // Whether a load that failed for a fault of the way is due to be tried again; false while a
  // check or switch is running.
  bool RetryDueNow() EXCLUDES(lock_);

  // Told of every check and switch that ran (not of those that found the display busy), under
  // the display's lock, so changes arrive in the order they were made. Set before first use.
  void OnChange(std::function<void(const DisplayChange&)> observer) { on_change_ = std::move(observer); }

  // The profile of the shown customer; null while nobody is shown. Never waits.
  std::shared_ptr<const ProfileResponse> ShownProfile() const { return shown_profile_.load(); }

  // The shown customer's state, for tests and diagnostics.
  struct Snapshot {
    std::string last_card_hash;
    bool has_profile = false;
    std::optional<std::string> shown_paper_id;
    int64_t current_user_index = 0;
  };
  Snapshot State() EXCLUDES(lock_);

 private:
  struct ShownCustomer {
    std::string paper_id;
    std::string real_name;
    int64_t member_id = 0;
    std::chrono::system_clock::time_point cache_time;
  };
  enum class Presence { kWaiting, kSeated, kGone };
  // A card holder whose load failed for a fault of the way, to be loaded again.
  struct OwedRetry {
    std::string card_hash;
    size_t failures = 0;  // in a row, for this card holder
    std::chrono::steady_clock::time_point due;
  };

  CheckOutcome CheckLocked() REQUIRES(lock_);
  SwitchOutcome SwitchLocked(SwitchDirection direction) REQUIRES(lock_);
  Presence DropShownCustomerIfSeatedOrGone() REQUIRES(lock_);
  // One seated or left test: true when it holds and the shown customer was dropped.
  bool DropIf(const Result<bool>& holds, const char* failed_text, const char* dropped_text) REQUIRES(lock_);
  const CardRecord& PickCandidate(const std::vector<CardRecord>& waiting) REQUIRES(lock_);
  LoadOutcome Load(const CardRecord& holder, int64_t waiting_count) REQUIRES(lock_);
  // After a load of `card_hash`: a retry is owed when it failed for a fault of the way and
  // tries are left; none otherwise.
  void NoteLoadResult(const std::string& card_hash, bool passing_fault) REQUIRES(lock_);
  bool RetryDue(const std::string& card_hash) const REQUIRES(lock_);
  void ClearShownCustomer() REQUIRES(lock_);
  bool RotationDue() const REQUIRES(lock_);

  const DisplaySources sources_;
  const StoreAccount account_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds display_wait_;

  std::function<void(const DisplayChange&)> on_change_;
  std::atomic<std::shared_ptr<const ProfileResponse>> shown_profile_;

  // Timed: a check or switch gives up on it after display_wait_.
  TimedMutex lock_;
  std::string last_card_hash_ GUARDED_BY(lock_);
  std::optional<ShownCustomer> shown_ GUARDED_BY(lock_);
  int64_t current_user_index_ GUARDED_BY(lock_) = 0;
  // unset: infinitely long ago
  std::optional<std::chrono::steady_clock::time_point> last_rotation_time_ GUARDED_BY(lock_);
  std::optional<OwedRetry> retry_ GUARDED_BY(lock_);
};

}  // namespace tidewell
