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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/mutex.h"
#include "display/display_sources.h"
#include "display/load_retry.h"
#include "display/source_health.h"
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
// How long a check or a switch waits for another one's load before it answers busy.
inline constexpr std::chrono::milliseconds kDisplayWait{2000};
// Card holders owed a load at most; the list at the counter is never that long.
inline constexpr size_t kMaxOwedLoads = 64;

// What the profile last shown is, seen from the counter: the customer the latest check is about
// (kCurrent), one who sat down or left since, someone else's while another card holder is the
// candidate or the waiting list cannot be read (kPrevious), or nothing loaded yet (kNone). The
// page marks every one but kCurrent, so an earlier customer is never taken for the one there.
enum class ProfileState { kNone, kCurrent, kPrevious, kSeated, kLeft };

// A check as the page's timer asks for it, or by hand: the staff's "check now" loads the
// waiting customer at once, whatever the spacing of the tries and whatever the health says.
enum class CheckMode { kAsDue, kNow };

// The profile on show and, for one kept from an earlier visit, when it was fetched.
struct ShownProfileData {
  ProfileResponse profile;
  std::optional<std::chrono::system_clock::time_point> kept_at;
};

class CustomerDisplay {
 public:
  // `health` is shared with whoever probes the sources; without one the display keeps its own.
  CustomerDisplay(DisplaySources sources, StoreAccount account, std::shared_ptr<Logger> logger,
                  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                  std::chrono::milliseconds display_wait = kDisplayWait, std::shared_ptr<SourceHealth> health = nullptr,
                  RetrySpacing spacing = {});

  // One swipe check: drop the shown customer when seated or gone, read the waiting card
  // holders, pick one (rotating once a minute), and load them when they are new or a load owed
  // to them is due. While a source it needs is known to fail, it asks nothing of that source and
  // answers with what the source said last.
  CheckOutcome Check(CheckMode mode = CheckMode::kAsDue) EXCLUDES(lock_);
  // One step back or forward among the waiting card holders, loading the target at once.
  SwitchOutcome Switch(SwitchDirection direction) EXCLUDES(lock_);
  // Straight to the card holder at `position` (counted from 1) of the waiting list, by the same
  // rules; nothing when the list read now has no such position.
  std::optional<SwitchOutcome> SwitchTo(int64_t position) EXCLUDES(lock_);

  // The waiting card holders as the last check or switch read them, and which one is shown.
  struct Queue {
    std::vector<std::string> names;  // in the list's order
    int64_t current = 0;             // position of the one shown, from 1; 0: none
  };
  // Never waits; empty before the first read.
  std::shared_ptr<const Queue> WaitingQueue() const { return queue_.load(); }

  // Whether the next check would rotate; false while a check or switch is running.
  bool RotationDueNow() EXCLUDES(lock_);
  // Whether a load owed to the candidate (its last try met a fault of the way) is due; false
  // while a check or switch is running.
  bool RetryDueNow() EXCLUDES(lock_);

  SourceHealth& Health() { return *health_; }
  ProfileState ShownState() const { return shown_state_.load(); }

  // Told of every check and switch that ran (not of those that found the display busy), under
  // the display's lock, so changes arrive in the order they were made. Set before first use.
  void OnChange(std::function<void(const DisplayChange&)> observer) { on_change_ = std::move(observer); }

  // The profile of the shown customer; null while nobody is shown. Never waits.
  std::shared_ptr<const ProfileResponse> ShownProfile() const {
    std::shared_ptr<const ShownProfileData> shown = shown_profile_.load();
    return shown ? std::shared_ptr<const ProfileResponse>(shown, &shown->profile) : nullptr;
  }
  // The same with its age, published together with it.
  std::shared_ptr<const ShownProfileData> ShownData() const { return shown_profile_.load(); }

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
    // Recorded with the customer, as the design's record of who is shown has them; no rule
    // reads them (the customer is known by identity number and name alone).
    int64_t member_id = 0;
    std::chrono::system_clock::time_point cache_time;
  };
  enum class Presence { kWaiting, kSeated, kGone };

  // Takes the display for one check or switch: false, with `busy_line` in the log, when another
  // one holds it past the display's wait.
  bool TakeDisplay(const char* busy_line) TRY_ACQUIRE(true, lock_);
  // Tells the observer of `outcome`, and hands it on.
  template <class Outcome>
  Outcome Told(Outcome outcome) {
    if (on_change_) on_change_(outcome);
    return outcome;
  }
  CheckOutcome CheckLocked(CheckMode mode) REQUIRES(lock_);
  SwitchOutcome SwitchLocked(SwitchDirection direction) REQUIRES(lock_);
  // Loads the card holder at index `target` of `pending` as a switch does.
  SwitchOutcome SwitchToIndex(const std::vector<CardRecord>& pending, int64_t target) REQUIRES(lock_);
  // Publishes the waiting list just read, with the shown one's position.
  void PublishQueue(const std::vector<CardRecord>& pending) REQUIRES(lock_);
  Presence DropShownCustomerIfSeatedOrGone() REQUIRES(lock_);
  // One seated or left test: true when it holds and the shown customer was dropped.
  bool DropIf(const Result<bool>& holds, const char* failed_text, const char* dropped_text, ProfileState dropped_as)
      REQUIRES(lock_);
  const CardRecord& PickCandidate(const std::vector<CardRecord>& waiting) REQUIRES(lock_);
  // A failure's cause goes into the outcome as the answer shows it; `failure_log_text`, when
  // given, gets it as app.log carries it (Error::LogText).
  // A kept profile shown before the fetch is told to `tell_kept` first, as the change it is.
  LoadOutcome Load(const CardRecord& holder, int64_t waiting_count, CheckMode mode, std::string* failure_log_text,
                   const std::function<void(const LoadOutcome&)>& tell_kept) REQUIRES(lock_);
  // A load of `card_hash` met a fault of `source`, which had come back `returns_seen` times when
  // the try began: another is owed.
  void Owe(const std::string& card_hash, DataSource source, uint64_t returns_seen) REQUIRES(lock_);
  // One request to `source`, told to its health.
  template <typename F>
  auto Ask(DataSource source, F&& request) {
    SourceRequest told(*health_, source);
    auto result = request();
    told.Done(result);
    return result;
  }
  // Whether the candidate taken up last is loaded again by this check.
  bool LoadAgain(const CardRecord& candidate, CheckMode mode) const REQUIRES(lock_);
  bool IsShown(const CardRecord& record) const REQUIRES(lock_);
  // What a request to a failing source says: the last one that met it failing, or, when only
  // its probe did, the request's own text in front of the probe's cause. Nothing while it works.
  std::optional<std::string> FailingSourceText(DataSource source) const;
  // The shown profile is no longer confirmed as the customer at the counter.
  void Unconfirm();
  void ClearShownCustomer() REQUIRES(lock_);
  bool RotationDue() const REQUIRES(lock_);

  const DisplaySources sources_;
  const StoreAccount account_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds display_wait_;
  const std::shared_ptr<SourceHealth> health_;
  const RetrySpacing spacing_;

  std::function<void(const DisplayChange&)> on_change_;
  std::atomic<std::shared_ptr<const ShownProfileData>> shown_profile_;
  std::atomic<ProfileState> shown_state_{ProfileState::kNone};
  std::atomic<std::shared_ptr<const Queue>> queue_;

  // Timed: a check or switch gives up on it after display_wait_.
  TimedMutex lock_;
  std::string last_card_hash_ GUARDED_BY(lock_);
  std::optional<ShownCustomer> shown_ GUARDED_BY(lock_);
  int64_t current_user_index_ GUARDED_BY(lock_) = 0;
  // unset: infinitely long ago
  std::optional<std::chrono::steady_clock::time_point> last_rotation_time_ GUARDED_BY(lock_);
  // By card hash; only card holders still waiting are kept.
  std::map<std::string, OwedLoad> owed_ GUARDED_BY(lock_);
};

}  // namespace tidewell
