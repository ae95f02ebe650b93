#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace {

std::string Nested(size_t depth, const char* open, const char* close, const std::string& inside = "") {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inside;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace

TEST(CheckJsonDepth, AllowsTheLimitAndRefusesOneLevelMore) {
  struct Case { const char* name; std::string text; bool ok; } cases[] = {
      {"arrays at the limit", Nested(kMaxJsonDepth, "[", "]"), true},
      {"arrays one deeper", Nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects at the limit", Nested(kMaxJsonDepth - 1, R"({"k":)", "}", "{}"), true},
      {"objects one deeper", Nested(kMaxJsonDepth, R"({"k":)", "}", "{}"), false},
      {"mixed at the limit", Nested(kMaxJsonDepth / 2, R"([{"k":)", "}]"), true},
      {"mixed one deeper", Nested(kMaxJsonDepth / 2, R"([{"k":)", "}]", "[]"), false},
      {"siblings do not add up", "[" + Nested(200, "[", "]") + "," + Nested(200, "[", "]") + "]", true},
      {"far too deep", Nested(100000, "[", "]"), false},
      {"deep but not closed", std::string(100000, '['), false},
      {"scalars", R"("text")", true},
  };
  for (const auto& c : cases) {
    auto r = CheckJsonDepth(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().Message(), "嵌套超过 256 层") << c.name;
    }
  }
}

TEST(CheckJsonDepth, LeavesBrokenTextToTheParserAndReadsOnlyTheFirstValue) {
  for (const char* text : {"", "{", "not json", "[1,,2]", "\"\xff\""}) EXPECT_TRUE(CheckJsonDepth(text).has_value()) << text;
  EXPECT_TRUE(CheckJsonDepth("[] " + Nested(1000, "[", "]")).has_value());
  EXPECT_FALSE(CheckJsonDepth("[1, " + std::string(300, '[') + " oops").has_value());
}

TEST(ParseOutsideJson, TheTwoFormatsDifferOnlyInWhatMayFollowTheFirstValue) {
  struct Case {
    const char* text;
    bool refused_ok;  // a back-office reply
    bool ignored_ok;  // a setup post
  } cases[] = {
      {R"({"a":1})", true, true},
      {R"({"a":1} trailing)", false, true},
      {R"({"a":1}{"b":2})", false, true},
      {"", false, false},
      {R"({"a":)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseOutsideJson(c.text, AfterFirstValue::kRefused).has_value(), c.refused_ok) << c.text;
    EXPECT_EQ(ParseOutsideJson(c.text, AfterFirstValue::kIgnored).has_value(), c.ignored_ok) << c.text;
  }
  auto first = ParseOutsideJson(R"({"a":1}{"b":2})", AfterFirstValue::kIgnored);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->dump(), R"({"a":1})");
  // Both refuse depth before anything else.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  for (auto rest : {AfterFirstValue::kRefused, AfterFirstValue::kIgnored}) {
    auto r = ParseOutsideJson(deep, rest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "嵌套超过 256 层");
  }
}

TEST(FindMember, ExactNameFirstElseTheLastThatDiffersOnlyInCase) {
  const auto object = nlohmann::json::parse(R"({"HOST":"a","Host":"b","hosT":"d"})");
  EXPECT_EQ(*FindMember(object, "Host"), "b");
  EXPECT_EQ(*FindMember(object, "host"), "d");  // key order: HOST, Host, hosT
  EXPECT_EQ(FindMember(object, "port"), nullptr);
}
