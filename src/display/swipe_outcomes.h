#pragma once
// What a swipe check or a switch came to, in plain terms; answers.cpp turns each into the
// route's JSON answer.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "display/answers.h"

// The shown customer, as the billing database sees them now.
enum class ShownCustomer { Neither, Seated, Gone };

// Loading a card holder: member, then profile.
// MemberLookupFailed: the member database could not tell (unlike MemberNotFound, the card
// holder may well be a member).
enum class LoadStatus { Loaded, MemberNotFound, MemberLookupFailed, ProfileFailed };
struct LoadResult {
  LoadStatus status = LoadStatus::Loaded;
  Error error;  // why the member or the profile could not be had
};

enum class CheckAnswer {
  CardsUnreadable,  // the waiting card holders could not be read
  NoneWaiting,
  ShownSeated,   // the shown customer sat down and was dropped
  ShownGone,     // the shown customer left and was dropped
  StillWaiting,  // the same card holder as last time: nothing new to fetch
  MemberNotFound,
  MemberLookupFailed,  // looked up again at the next check
  ProfileFailed,
  Loaded,
};

struct CheckOutcome {
  CheckAnswer answer = CheckAnswer::NoneWaiting;
  std::string name;   // the card holder's name where the answer names one
  std::string error;  // the cause where the answer carries one
  UserCount count;    // position among the waiting, for Loaded
};

enum class SwitchDirection { Previous, Next };

enum class SwitchAnswer { CardsUnreadable, NoneWaiting, MemberNotFound, MemberLookupFailed, ProfileFailed, Switched };

struct SwitchOutcome {
  SwitchAnswer answer = SwitchAnswer::NoneWaiting;
  std::string name;
  std::string error;
  UserCount count;
};

// The JSON answer bodies.
std::string CheckAnswerBody(const CheckOutcome& outcome);
std::string SwitchAnswerBody(const SwitchOutcome& outcome);
