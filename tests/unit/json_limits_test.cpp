/*
 * Holds CheckJsonDepth to its limit on both sides and shows that it judges nesting alone. Text is
 * built by a helper that repeats brackets around an inner piece, and the check must refuse it as
 * soon as it goes too deep, closed or not.
 */
#include "common/json_limits.h"

#include <gtest/gtest.h>

namespace {

std::string nested(size_t depth, const char* open, const char* close, const std::string& inside = "") {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inside;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace

TEST(CheckJsonDepth, AllowsTheLimitAndRefusesOneLevelMore) {
  // The inner piece counts as well: 255 objects around {} make 256 levels and pass, 256 around {}
  // make 257 and fail. Siblings reach 201, not 401, because a closed array gives its level back.
  struct Case { const char* name; std::string text; bool ok; } cases[] = {
      {"arrays at the limit", nested(MaxJsonDepth, "[", "]"), true},
      {"arrays one deeper", nested(MaxJsonDepth + 1, "[", "]"), false},
      {"objects at the limit", nested(MaxJsonDepth - 1, R"({"k":)", "}", "{}"), true},
      {"objects one deeper", nested(MaxJsonDepth, R"({"k":)", "}", "{}"), false},
      {"mixed at the limit", nested(MaxJsonDepth / 2, R"([{"k":)", "}]"), true},
      {"mixed one deeper", nested(MaxJsonDepth / 2, R"([{"k":)", "}]", "[]"), false},
      {"siblings do not add up", "[" + nested(200, "[", "]") + "," + nested(200, "[", "]") + "]", true},
      {"far too deep", nested(100000, "[", "]"), false},
      {"deep but not closed", std::string(100000, '['), false},
      {"scalars", R"("text")", true},
  };
  for (const auto& c : cases) {
    auto r = CheckJsonDepth(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().message(), "嵌套超过 256 层") << c.name;
    }
  }
}

// Success means "not too deep", not "valid". The 1000 arrays after [] are outside the first value,
// while the 300 open brackets pass the limit before the broken word is reached.
TEST(CheckJsonDepth, LeavesBrokenTextToTheParserAndReadsOnlyTheFirstValue) {
  for (const char* text : {"", "{", "not json", "[1,,2]", "\"\xff\""}) EXPECT_TRUE(CheckJsonDepth(text).has_value()) << text;
  EXPECT_TRUE(CheckJsonDepth("[] " + nested(1000, "[", "]")).has_value());
  EXPECT_FALSE(CheckJsonDepth("[1, " + std::string(300, '[') + " oops").has_value());
}
