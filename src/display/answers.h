#pragma once
// Where an outcome becomes an answer: the JSON bodies of the display routes. Each is one
// object, members in ascending key order, with a line feed at the end.

#include <chrono>
#include <optional>
#include <string>

#include <vector>

#include "display/customer_display.h"
#include "display/source_health.h"
#include "display/swipe_outcomes.h"

namespace tidewell {

struct ProfileResponse;

// {"hasProfile":…,"message":…,"success":…,"userCount":{"current":…,"show":…,"total":…}}
// with has_profile and user_count only when given.
std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> has_profile = std::nullopt,
                          std::optional<UserCount> user_count = std::nullopt);

std::string CheckAnswerBody(const CheckOutcome& outcome);
std::string SwitchAnswerBody(const SwitchOutcome& outcome);
// The switch's answer to a direction other than "prev" or "next".
std::string InvalidDirectionBody();
// The switch's answer to a position the waiting list has not.
std::string InvalidPositionBody();
// /api/queue: the waiting card holders as last read, in order, and the position of the one shown
// (0: none): {"current":2,"queue":[{"name":"张三","position":1},…],"success":true}
std::string QueueAnswerBody(const CustomerDisplay::Queue* queue);

// /api/profile: the shown customer's profile, or that there is none (null). A profile kept from
// an earlier visit says when it was fetched, first:
// {"kept":{"label":"离线资料 · 更新于 12月30日 20:14","since":"12月30日 20:14"},"profile":…,"success":true}
std::string ProfileAnswerBody(const ProfileResponse* profile,
                              std::optional<std::chrono::system_clock::time_point> kept_at = std::nullopt);
// /api/status, at the current local time.
std::string StatusAnswerBody();

// One message of the display's event stream: the answer the check or switch gave, which of the
// two it was, and the /api/profile answer as it stands after it — all the page needs to draw
// without asking again — // and the health as /api/health answers it:
// {"answer":…,"health":…,"kind":"check"|"switch","profileAnswer":…}
std::string DisplayEventData(const DisplayChange& change, const std::string& profile_answer,
                             const std::string& health_answer);
// A change of the sources' health alone: {"health":…,"kind":"health","profileAnswer":…}. The
// profile answer rides along, so that a page that skipped a change for this one still draws it.
std::string HealthEventData(const std::string& profile_answer, const std::string& health_answer);

// /api/health: which sources fail since when and why, the status line's words for them, and
// what the profile last shown is seen from the counter:
// {"notice":…,"profile_state":"none"|"current"|"previous"|"seated"|"left","sources":[{"cause":…,
// "failing":true,"key":…,"name":…,"since":"14:02"}],"success":true}
std::string HealthAnswerBody(const std::vector<SourceFailure>& failures, ProfileState profile_state);

}  // namespace tidewell
