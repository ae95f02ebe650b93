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

namespace {

constexpr std::string_view answerHead = R"({"profile":)";
constexpr std::string_view answerTail = R"(,"success":true})";

std::string profileAnswer(const ProfileData& data) {
  JsonWriter w;
  w.beginObject().key("profile");
  WriteProfileData(w, data);
  w.key("success").boolean(true).endObject();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = DecodeProfileResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;

  const std::string answer = profileAnswer(reply->Data);
  requireThat(nlohmann::json::accept(answer), "the profile answer is JSON", answer);
  requireThat(answer.starts_with(answerHead) && answer.ends_with(answerTail), "the answer holds the profile", answer);

  // The same profile as the back office would send it.
  std::string_view profile(answer);
  profile.remove_prefix(answerHead.size());
  profile.remove_suffix(answerTail.size());
  const std::string again = R"({"data":)" + std::string(profile) + std::string(answerTail);
  auto second = DecodeProfileResponse(again);
  requireThat(second.has_value(), "a written profile decodes again", second ? again : second.error().message());
  const std::string secondAnswer = profileAnswer(second->Data);
  requireThat(secondAnswer == answer, "a written profile writes again to the same bytes", answer + "\n" + secondAnswer);
  return 0;
}
