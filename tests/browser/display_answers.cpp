// The display routes' answers as the program writes them (display/answers.h), for the browser
// tests' stub server: it names an outcome in one JSON argument and serves what this prints, so
// the pages are tested against the program's own answers and no copy of them can drift.
//
//   display_answers '{"route":"check","step":"new","load":{"status":"loaded","name":"张伟",
//                     "current":1,"total":2}}'
//
// Routes and their members:
//   check    step: busy | cards-unreadable (error) | none | still | seated | gone | new (load)
//   switch   step: busy | cards-unreadable (error) | none | target (load) | invalid-position
//   load     status: loaded | not-member | lookup-failed | profile-failed | kept; name, error,
//            current, total, kept_at (seconds since the epoch, shown in local time)
//   queue    names (in order), current
//   profile  profile (the back office's `data`, or null for none), kept_at
//   health   profile_state (none | current | previous | seated | left), failing: [{key, since
//            (seconds since the epoch), cause, silent}]
// The body goes to standard output as it is; a request it cannot read exits 2 with why.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/answers.h"
#include "sources/reply_codec.h"

namespace tidewell {
namespace {

using nlohmann::json;

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "display_answers: %s\n", why.c_str());
  std::exit(2);
}

template <class T>
T Lookup(const std::map<std::string, T>& table, const json& request, const char* key) {
  const std::string name = request.value(key, std::string());
  auto it = table.find(name);
  if (it == table.end()) Refuse(std::string("unknown ") + key + " \"" + name + "\"");
  return it->second;
}

std::chrono::system_clock::time_point EpochSeconds(const json& seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.get<int64_t>()));
}

LoadOutcome LoadOf(const json& load) {
  static const std::map<std::string, LoadStatus> kStatuses = {
      {"loaded", LoadStatus::kLoaded},
      {"not-member", LoadStatus::kMemberNotFound},
      {"lookup-failed", LoadStatus::kMemberLookupFailed},
      {"profile-failed", LoadStatus::kProfileFailed},
      {"kept", LoadStatus::kKept},
  };
  LoadOutcome out;
  out.status = Lookup(kStatuses, load, "status");
  out.name = load.value("name", std::string());
  out.error = load.value("error", std::string());
  out.count = UserCount::Of(load.value("current", int64_t{0}), load.value("total", int64_t{0}));
  if (load.contains("kept_at")) out.kept_at = EpochSeconds(load["kept_at"]);
  return out;
}

std::string CheckBody(const json& request) {
  static const std::map<std::string, CheckStep> kSteps = {
      {"busy", CheckStep::kBusy},          {"cards-unreadable", CheckStep::kCardsUnreadable},
      {"none", CheckStep::kNoneWaiting},   {"still", CheckStep::kStillWaiting},
      {"seated", CheckStep::kShownSeated}, {"gone", CheckStep::kShownGone},
      {"new", CheckStep::kNewCandidate},
  };
  CheckOutcome outcome{Lookup(kSteps, request, "step"), request.value("error", std::string()), {}};
  if (outcome.step == CheckStep::kNewCandidate) outcome.load = LoadOf(request.at("load"));
  return CheckAnswerBody(outcome);
}

std::string SwitchBody(const json& request) {
  if (request.value("step", std::string()) == "invalid-position") return InvalidPositionBody();
  static const std::map<std::string, SwitchStep> kSteps = {
      {"busy", SwitchStep::kBusy},
      {"cards-unreadable", SwitchStep::kCardsUnreadable},
      {"none", SwitchStep::kNoneWaiting},
      {"target", SwitchStep::kTargetTaken},
  };
  SwitchOutcome outcome{Lookup(kSteps, request, "step"), request.value("error", std::string()), {}};
  if (outcome.step == SwitchStep::kTargetTaken) outcome.load = LoadOf(request.at("load"));
  return SwitchAnswerBody(outcome);
}

std::string QueueBody(const json& request) {
  CustomerDisplay::Queue queue;
  queue.names = request.value("names", std::vector<std::string>());
  queue.current = request.value("current", int64_t{0});
  return QueueAnswerBody(&queue);
}

// The profile as the back office sends it, read by the program's own decoder.
std::string ProfileBody(const json& request) {
  if (!request.contains("profile") || request["profile"].is_null()) return ProfileAnswerBody(nullptr);
  const json reply = {{"success", true}, {"data", request["profile"]}};
  auto decoded = DecodeProfileResponse(reply.dump());
  if (!decoded) Refuse("the profile does not decode: " + decoded.error().Message());
  std::optional<std::chrono::system_clock::time_point> kept_at;
  if (request.contains("kept_at")) kept_at = EpochSeconds(request["kept_at"]);
  return ProfileAnswerBody(&*decoded, kept_at);
}

std::string HealthBody(const json& request) {
  static const std::map<std::string, ProfileState> kStates = {
      {"none", ProfileState::kNone},     {"current", ProfileState::kCurrent}, {"previous", ProfileState::kPrevious},
      {"seated", ProfileState::kSeated}, {"left", ProfileState::kLeft},
  };
  static const std::map<std::string, DataSource> kSources = {
      {"billing", DataSource::kBilling}, {"members", DataSource::kMembers}, {"backoffice", DataSource::kBackoffice}};
  std::vector<SourceFailure> failures;
  for (const json& failing : request.value("failing", json::array())) {
    failures.push_back(SourceFailure{Lookup(kSources, failing, "key"), EpochSeconds(failing.at("since")),
                                     failing.value("cause", std::string()), failing.value("silent", false)});
  }
  return HealthAnswerBody(failures, Lookup(kStates, request, "profile_state"));
}

int Main(int argc, char** argv) {
  if (argc != 2) Refuse("usage: display_answers REQUEST-JSON");
  const json request = json::parse(argv[1], nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) Refuse("the request is not a JSON object");
  static const std::map<std::string, std::string (*)(const json&)> kRoutes = {
      {"check", CheckBody},     {"switch", SwitchBody}, {"queue", QueueBody},
      {"profile", ProfileBody}, {"health", HealthBody},
  };
  try {
    const std::string body = Lookup(kRoutes, request, "route")(request);
    std::fwrite(body.data(), 1, body.size(), stdout);
  } catch (const json::exception& e) {
    Refuse(std::string("a member of the request is not what it should be: ") + e.what());
  }
  return 0;
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) { return tidewell::Main(argc, argv); }
