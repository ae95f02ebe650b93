#pragma once
// What a swipe check or a switch came to, in plain terms; answers.cpp turns each into the
// route's JSON answer.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "display/answers.h"

// The shown customer, as the billing database sees them now.
enum class ShownCustomer { kNeither, kSeated, kGone };

// Loading a card holder: member, then profile.
// kMemberLookupFailed: the member database could not tell (unlike kMemberNotFound, the card
// holder may well be a member).
enum class LoadStatus { kLoaded, kMemberNotFound, kMemberLookupFailed, kProfileFailed };
struct LoadResult {
  LoadStatus status = LoadStatus::kLoaded;
  Error error;  // why the member or the profile could not be had
};

enum class CheckAnswer {
  kCardsUnreadable,  // the waiting card holders could not be read
  kNoneWaiting,
  kShownSeated,   // the shown customer sat down and was dropped
  kShownGone,     // the shown customer left and was dropped
  kStillWaiting,  // the same card holder as last time: nothing new to fetch
  kMemberNotFound,
  kMemberLookupFailed,  // looked up again at the next check
  kProfileFailed,
  kLoaded,
};

struct CheckOutcome {
  CheckAnswer answer = CheckAnswer::kNoneWaiting;
  std::string name;   // the card holder's name where the answer names one
  std::string error;  // the cause where the answer carries one
  UserCount count;    // position among the waiting, for kLoaded
};

enum class SwitchDirection { kPrevious, kNext };

enum class SwitchAnswer { kCardsUnreadable, kNoneWaiting, kMemberNotFound, kMemberLookupFailed, kProfileFailed, kSwitched };

struct SwitchOutcome {
  SwitchAnswer answer = SwitchAnswer::kNoneWaiting;
  std::string name;
  std::string error;
  UserCount count;
};

// The JSON answer bodies.
std::string CheckAnswerBody(const CheckOutcome& outcome);
std::string SwitchAnswerBody(const SwitchOutcome& outcome);
