// The back office's profile reply and its way on to the display page: decoded, then written as
// the profile route writes it. That answer must be JSON, and fed back as a reply it must decode
// and write to the same bytes, so the page never sees a profile change by being passed along.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "invariant.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {

constexpr std::string_view kAnswerHead = R"({"profile":)";
constexpr std::string_view kAnswerTail = R"(,"success":true})";

std::string ProfileAnswer(const ProfileData& data) {
  JsonWriter w;
  w.BeginObject().Key("profile");
  WriteProfileData(w, data);
  w.Key("success").Boolean(true).EndObject();
  return w.Take();
}

}  // namespace

}  // namespace tidewell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  auto reply = DecodeProfileResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;

  const std::string answer = ProfileAnswer(reply->data);
  RequireThat(nlohmann::json::accept(answer), "the profile answer is JSON", answer);
  RequireThat(answer.starts_with(kAnswerHead) && answer.ends_with(kAnswerTail), "the answer holds the profile", answer);

  // The same profile as the back office would send it.
  std::string_view profile(answer);
  profile.remove_prefix(kAnswerHead.size());
  profile.remove_suffix(kAnswerTail.size());
  const std::string again = R"({"data":)" + std::string(profile) + std::string(kAnswerTail);
  auto second = DecodeProfileResponse(again);
  RequireThat(second.has_value(), "a written profile decodes again", second ? again : second.error().Message());
  const std::string second_answer = ProfileAnswer(second->data);
  RequireThat(second_answer == answer, "a written profile writes again to the same bytes",
              answer + "\n" + second_answer);
  return 0;
}
