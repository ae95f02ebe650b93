/*
 * Checks the reading of JSON from outside in the order the layers build on each other: the nesting
 * check on raw text, the parse that applies it, the lookup of a member by name, and the reading of
 * values into records through field tables. Two small records with the same fields, EveryMatch and
 * Chosen, run the same texts under the two member rules. Read turns either result into one line of
 * text, so the expectations can be compared as strings.
 */
#include "common/json_reader.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/text_case.h"

namespace tidewell {

namespace {

// Repeats open and close depth times around inside, so the nesting is depth times the levels in
// open, plus whatever inside adds.
std::string Nested(size_t depth, const char* open, const char* close, const std::string& inside = "") {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inside;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace

// The innermost {} counts as a level: one wrapper fewer than the limit plus {} is exactly the
// limit. Each mixed wrapper opens two levels, so half the limit fills it and the added [] goes one
// over. Siblings reach 1 + 200 levels, not 401.
TEST(CheckJsonDepth, AllowsTheLimitAndRefusesOneLevelMore) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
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
  for (const char* text : {"", "{", "not json", "[1,,2]", "\"\xff\""})
    EXPECT_TRUE(CheckJsonDepth(text).has_value()) << text;
  // The second value is 1000 levels deep, yet the check stops after the first.
  EXPECT_TRUE(CheckJsonDepth("[] " + Nested(1000, "[", "]")).has_value());
  // 301 brackets are open before the broken word is reached, so depth decides first.
  EXPECT_FALSE(CheckJsonDepth("[1, " + std::string(300, '[') + " oops").has_value());
}

TEST(ParseOutsideJson, TheTwoFormatsDifferOnlyInWhatMayFollowTheFirstValue) {
  struct Case {
    const char* text;
    bool refused_ok;  // a back-office reply
    bool ignored_ok;  // a setup post
  } cases[] = {
      {R"({"a":1})", true, true}, {R"({"a":1} trailing)", false, true}, {R"({"a":1}{"b":2})", false, true},
      {"", false, false},         {R"({"a":)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseOutsideJson(c.text, AfterFirstValue::kRefused).has_value(), c.refused_ok) << c.text;
    EXPECT_EQ(ParseOutsideJson(c.text, AfterFirstValue::kIgnored).has_value(), c.ignored_ok) << c.text;
  }
  auto first = ParseOutsideJson(R"({"a":1}{"b":2})", AfterFirstValue::kIgnored);
  ASSERT_TRUE(first.has_value());
  // What follows the first object is dropped, not merged into it.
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
  // hosT comes later in key order, but the exact spelling wins.
  EXPECT_EQ(*FindMember(object, "Host"), "b");
  EXPECT_EQ(*FindMember(object, "host"), "d");  // key order: HOST, Host, hosT
  EXPECT_EQ(FindMember(object, "port"), nullptr);
}

namespace {

// The same two fields read under each member rule.
struct EveryMatch {
  std::string text;
  int64_t number = 0;
};
struct Chosen {
  std::string text;
  int64_t number = 0;
};
struct Outer {
  // Optional, so a list that was read can be told from one that never was.
  std::optional<std::vector<EveryMatch>> items;
};

template <class R>
struct TestField {
  std::string_view key;
  // Each entry pairs a member name with the function that reads that member into the record; the
  // function is an instance of ReadJsonField for one field.
  JsonStatus (*read)(const nlohmann::json& value, R& record);
};

}  // namespace

template <>
struct JsonFields<EveryMatch> {
  // The tables stand outside the unnamed namespace because a template may only be specialised in a
  // namespace that encloses it. They come before Read, whose calls need them. Text is listed
  // before number, the reverse of key order, which a later test relies on.
  static constexpr std::array fields{TestField<EveryMatch>{"text", &ReadJsonField<&EveryMatch::text>},
                                     TestField<EveryMatch>{"number", &ReadJsonField<&EveryMatch::number>}};
};
template <>
struct JsonFields<Chosen> {
  // The one difference from EveryMatch, which names no rule and so gets the default.
  static constexpr MemberRule member_rule = MemberRule::kChosenMemberRead;
  static constexpr std::array fields{TestField<Chosen>{"text", &ReadJsonField<&Chosen::text>},
                                     TestField<Chosen>{"number", &ReadJsonField<&Chosen::number>}};
};
template <>
struct JsonFields<Outer> {
  static constexpr std::array fields{TestField<Outer>{"items", &ReadJsonField<&Outer::items>}};
};

namespace {

// "ok <text> <number>", or "<path> | <field> | <found> | <wanted kind>".
template <class R>
std::string Read(const std::string& text) {
  R out;
  auto s = ReadJsonValue(nlohmann::json::parse(text), out);
  // An empty text leaves two blanks in a row, as in "ok  7" for the number 7.
  if (s) return "ok " + out.text + " " + std::to_string(out.number);
  const JsonMismatch& m = s.error();
  // The kind is printed as its enumerator's number: the rows expect 0 where an integer is wanted
  // and 1 where text is.
  return m.path + " | " + m.field + " | " + m.Found() + " | " + std::to_string(static_cast<int>(m.wanted));
}

}  // namespace

TEST(ReadJsonValue, IntegersAreWholeNumbersInTheInt64Range) {
  // The fourth and fifth rows are whole in value but written as floating point, so they are
  // refused; 1e3 is reported as 1000.0. One past the int64 maximum is refused, not wrapped. A null
  // leaves the field at its default.
  const TextCase cases[] = {
      {R"({"number":9223372036854775807})", "ok  9223372036854775807"},
      {R"({"number":-9223372036854775808})", "ok  -9223372036854775808"},
      {R"({"number":9223372036854775808})", "number | number | number 9223372036854775808 | 0"},
      {R"({"number":12.0})", "number | number | number 12.0 | 0"},
      {R"({"number":1e3})", "number | number | number 1000.0 | 0"},
      {R"({"number":"7"})", "number | number | string | 0"},
      {R"({"number":null,"text":null})", "ok  0"},
      {R"({"text":7})", "text | text | number 7 | 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read<EveryMatch>(c.in), c.out) << c.in;
    EXPECT_EQ(Read<Chosen>(c.in), c.out) << c.in;
  }
}

TEST(ReadJsonValue, TheMemberRulesDifferOnlyInWhatElseIsReadAndWhichFailureIsTold) {
  // The exact key wins under both; any case matches when there is none.
  EXPECT_EQ(Read<EveryMatch>(R"({"NUMBER":1,"number":2,"Text":"a"})"), "ok a 2");
  EXPECT_EQ(Read<Chosen>(R"({"NUMBER":1,"number":2,"Text":"a"})"), "ok a 2");
  // A shadowed spelling of the wrong kind fails a reply and is not looked at in a setup post.
  EXPECT_EQ(Read<EveryMatch>(R"({"NUMBER":"x","number":2})"), "NUMBER | number | string | 0");
  EXPECT_EQ(Read<Chosen>(R"({"NUMBER":"x","number":2})"), "ok  2");
  // Two wrong values: the first in key order, or the first in table order.
  EXPECT_EQ(Read<EveryMatch>(R"({"number":"x","text":1})"), "number | number | string | 0");
  // The same text gives two reports: number sorts before text among the keys, while the table
  // lists text first.
  EXPECT_EQ(Read<Chosen>(R"({"number":"x","text":1})"), "text | text | number 1 | 1");
}

TEST(ReadJsonValue, AFailureInsideAListCarriesItsPath) {
  Outer outer;
  auto s = ReadJsonValue(nlohmann::json::parse(R"({"Items":[{"number":1},null,{"number":true}]})"), outer);
  ASSERT_FALSE(s.has_value());
  // The path uses the document's spelling, Items, and a zero-based index that counts the null
  // before it.
  EXPECT_EQ(s.error().path, "Items[2].number");
  EXPECT_EQ(s.error().Found(), "boolean");
  EXPECT_EQ(s.error().wanted, JsonKind::kInteger);

  // The same record is read into again after the failure, and ends with just the two elements of
  // this text. The null one becomes a record of defaults.
  ASSERT_TRUE(ReadJsonValue(nlohmann::json::parse(R"({"items":[{"text":"a"},null]})"), outer).has_value());
  ASSERT_TRUE(outer.items.has_value());
  ASSERT_EQ(outer.items->size(), 2u);
  EXPECT_EQ((*outer.items)[0].text, "a");
  EXPECT_EQ((*outer.items)[1].text, "");
}

}  // namespace tidewell
