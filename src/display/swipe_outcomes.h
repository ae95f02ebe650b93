#pragma once
// What a swipe check or a switch came to, in plain terms. answers.cpp turns each into the
// route's JSON answer; nothing here knows HTTP or JSON.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tidewell {

// The shown customer's position among the waiting card holders.
struct UserCount {
  int64_t current = 0;  // counted from 1
  int64_t total = 0;
  bool show = false;  // more than one waiting

  static UserCount Of(int64_t current, int64_t total) { return UserCount{current, total, total > 1}; }
  bool operator==(const UserCount&) const = default;
};

// Loading one card holder, for a check or a switch alike: the member, then the profile.
enum class LoadStatus {
  kLoaded,
  kMemberNotFound,
  // The member database could not tell; unlike kMemberNotFound the card holder may well be a
  // member, so the next check looks them up again.
  kMemberLookupFailed,
  kProfileFailed,
  // The profile kept from an earlier visit is shown: first, while the fresh one is fetched (no
  // `error`), or because the fetch met a fault of the way (`error` says which); the tries go on.
  kKept,
};
struct LoadOutcome {
  LoadStatus status = LoadStatus::kLoaded;
  std::string name;   // the card holder's real name
  std::string error;  // the cause, for kMemberLookupFailed and kProfileFailed (and kKept)
  UserCount count;    // for kLoaded and kKept
  std::optional<std::chrono::system_clock::time_point> kept_at;  // for kKept: when it was fetched

  bool operator==(const LoadOutcome&) const = default;
};

enum class CheckStep {
  kBusy,             // another check or switch is loading a customer; nothing was done
  kCardsUnreadable,  // the waiting card holders could not be read
  kNoneWaiting,
  kShownSeated,   // the shown customer sat down and was dropped
  kShownGone,     // the shown customer left and was dropped
  kStillWaiting,  // the same card holder as last time: nothing new to fetch
  kNewCandidate,  // a new card holder was taken up: `load` says how that went
};
struct CheckOutcome {
  CheckStep step = CheckStep::kNoneWaiting;
  std::string error;  // for kCardsUnreadable
  LoadOutcome load;   // for kNewCandidate

  bool operator==(const CheckOutcome&) const = default;
};

enum class SwitchDirection { kPrevious, kNext };

enum class SwitchStep {
  kBusy,
  kCardsUnreadable,
  kNoneWaiting,
  kTargetTaken,  // the index moved to a target: `load` says how loading it went
};
struct SwitchOutcome {
  SwitchStep step = SwitchStep::kNoneWaiting;
  std::string error;  // for kCardsUnreadable
  LoadOutcome load;   // for kTargetTaken

  bool operator==(const SwitchOutcome&) const = default;
};

// A check or a switch that ran, as the display's listeners are told of it.
using DisplayChange = std::variant<CheckOutcome, SwitchOutcome>;

}  // namespace tidewell
