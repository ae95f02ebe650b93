#include "sources/reply_codec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "support/file_text.h"
#include "support/text_case.h"

namespace tidewell {

namespace {

std::string Written(const ProfileData& data) {
  JsonWriter w;
  WriteProfileData(w, data);
  return w.Take();
}

// A reply holding one usage_stats.hourly entry, to try the kinds of its fields.
std::string WithHourly(const std::string& entry) {
  // The entry is pasted in as it stands, so spellings such as 12.0 or 1e3 reach the decoder
  // unchanged. The tail closes the array, usage_stats, data and the reply itself.
  return R"({"success":true,"data":{"usage_stats":{"hourly":[)" + entry + "]}}}";
}

// Decodes `reply` and writes its data back; of the writing, what stands between the last
// `from` and the `to` after it.
std::string WrittenBetween(const std::string& reply, const std::string& from, const std::string& to) {
  auto r = DecodeProfileResponse(reply);
  EXPECT_TRUE(r.has_value()) << reply;
  if (!r) return "(not decoded)";
  const std::string out = Written(r->data);
  const auto at = out.rfind(from) + from.size();
  return out.substr(at, out.find(to, at) - at);
}

}  // namespace

TEST(ReplyCodec, RejectsValuesOfTheWrongKindAnywhereInTheReply) {
  struct Case {
    const char* name;
    std::string body;
    const char* in_error;
  } cases[] = {
      {"integer written with a fraction", WithHourly(R"({"sessions":12.0})"),
       R"("data.usage_stats.hourly[0].sessions" is number 12.0, not an integer)"},
      {"integer in exponent form", WithHourly(R"({"hour":1e3})"), "hourly[0].hour"},
      {"integer above int64", WithHourly(R"({"hour":9223372036854775808})"), "hourly[0].hour"},
      {"integer below int64", WithHourly(R"({"hour":-9223372036854775809})"), "hourly[0].hour"},
      {"integer as text", WithHourly(R"({"hour":"3"})"), "is string, not an integer"},
      {"text as number", R"({"success":true,"data":{"user_info":{"余额":12.5}}})",
       R"("data.user_info.余额" is number 12.5, not a string)"},
      {"boolean as text", R"({"success":"true"})", R"("success" is string, not a boolean)"},
      {"boolean as number", R"({"success":1})", "not a boolean"},
      {"list as object", R"({"data":{"user_tags":{}}})", R"("data.user_tags" is object, not an array)"},
      {"record as array", R"({"data":{"user_info":[]}})", "not an object"},
      {"list entry not a record", R"({"data":{"recommendations":[1]}})", R"("data.recommendations[0]")"},
      {"deep wrong kind behind good data",
       R"({"success":true,"data":{"user_info":{"id":7,"username":"a"},"order_stats":{"trend":[{"date":"d"},{"order_count":"2"}]}}})",
       "data.order_stats.trend[1].order_count"},
      {"wrong kind under a key differing in case", R"({"data":{"User_Info":{"ID":"7"}}})", "User_Info.ID"},
      {"reply not an object", "[]", "reply is array, not an object"},
      {"not JSON", "<html>login</html>", "parse error"},
      {"empty body", "", "parse error"},
      {"trailing bytes", R"({"success":true} x)", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = DecodeProfileResponse(c.body);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().Message().find(c.in_error), std::string::npos) << c.name << ": " << r.error().Message();
  }
}

TEST(ReplyCodec, AcceptsIntegersAcrossTheWholeInt64Range) {
  auto r = DecodeProfileResponse(
      WithHourly(R"({"hour":9223372036854775807,"sessions":-9223372036854775808,"duration":-0})"));
  // Both ends of the range have to arrive exactly, which a detour through double would not manage
  // for INT64_MAX. The -0 only has to be accepted; its value is not compared.
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  const auto& h = r->data.usage_stats.hourly->at(0);
  EXPECT_EQ(h.hour, INT64_MAX);
  EXPECT_EQ(h.sessions, INT64_MIN);
}

TEST(ReplyCodec, MatchesKeysDifferingOnlyInLetterCaseButPrefersTheExactKey) {
  auto r = DecodeProfileResponse(
      R"({"SUCCESS":true,"Data":{"USER_INFO":{"consumption":5,"Id":3},"Analysis_Period":30},"Message":"m"})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "m");
  // Number() returns a pointer, so it is asserted to be non-null before the next line reads
  // through it.
  ASSERT_NE(r->data.user_info.consumption.Number(), nullptr);
  EXPECT_EQ(*r->data.user_info.consumption.Number(), 5);
  EXPECT_EQ(r->data.user_info.id, 3);
  EXPECT_EQ(r->data.analysis_period, 30);

  // Whichever order the two arrive in, the exact spelling decides.
  for (const char* body : {R"({"success":true,"Success":false})", R"({"Success":false,"success":true})"}) {
    auto both = DecodeProfileResponse(body);
    ASSERT_TRUE(both.has_value()) << body;
    EXPECT_TRUE(both->success) << body;
  }
  // Chinese keys have no case: a near miss is simply another key.
  auto miss = DecodeProfileResponse(R"({"data":{"user_info":{"余额 ":"1"}}})");
  // The key in this body ends in a blank, so it counts as unknown: the decode succeeds and the
  // balance keeps its empty default.
  ASSERT_TRUE(miss.has_value());
  EXPECT_EQ(miss->data.user_info.balance, "");
}

TEST(ReplyCodec, AbsentAndNullLeaveFieldsEmptyAndUnknownKeysAreIgnored) {
  auto r = DecodeProfileResponse(
      R"({"success":true,"extra":{"anything":[1,"x"]},"data":{"user_info":null,"user_tags":null,
          "usage_stats":{"favorite_hour":null,"hourly":[null,{"hour":3,"unknown":"x"}],"trend":[]}}})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->data.user_info.id, 0);
  // A list is optional so that three inputs stay apart: absent or null gives no list, while []
  // gives a list with no entries, as the trend below shows.
  EXPECT_FALSE(r->data.user_tags.has_value());
  EXPECT_FALSE(r->data.recommendations.has_value());
  ASSERT_TRUE(r->data.usage_stats.hourly.has_value());
  // A null entry is not dropped. It becomes a record of defaults and keeps its place, so the entry
  // with hour 3 is still at index 1.
  ASSERT_EQ(r->data.usage_stats.hourly->size(), 2u);
  EXPECT_EQ((*r->data.usage_stats.hourly)[0].hour, 0);
  EXPECT_EQ((*r->data.usage_stats.hourly)[1].hour, 3);
  ASSERT_TRUE(r->data.usage_stats.trend.has_value());
  EXPECT_TRUE(r->data.usage_stats.trend->empty());
}

TEST(ReplyCodec, NullBodyIsAnEmptyUnsuccessfulRecord) {
  for (const char* body : {"null", " null\n"}) {
    auto r = DecodeProfileResponse(body);
    ASSERT_TRUE(r.has_value()) << body;
    // A body of null decodes without error, so a caller has to look at success as well as at
    // has_value().
    EXPECT_FALSE(r->success);
    auto login = DecodeLoginResponse(body);
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->success);
  }
}

TEST(ReplyCodec, SuccessWithoutDataWritesEveryListAsNull) {
  auto r = DecodeProfileResponse(R"({"success":true})");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->success);
  // Shows the default of each kind of field: 0 for integers, "" for texts, null for lists and for
  // the fields that take any value, such as Consumption and total_duration. Nested records are
  // written out in full even when nothing came for them.
  EXPECT_EQ(Written(r->data),
            R"({"user_info":{"id":0,"username":"","phone":"","余额":"","integral":0,"Consumption":null,)"
            R"("times":"","member_days":0,"level_name":"","level_discount":"","tags":""},)"
            R"("usage_stats":{"basic":{"total_sessions":0,"active_days":0,"total_duration":null,"avg_duration":null},)"
            R"("favorite_hour":0,"hourly":null,"weekday":null,"area_preference":null,"machine_preference":null,)"
            R"("game_preference":null,"duration_distribution":null,"trend":null},)"
            R"("order_stats":{"basic":{"total_orders":0,"active_days":0,"total_amount":"","avg_amount":"",)"
            R"("max_amount":"","min_amount":""},"product_preference":null,"category_preference":null,)"
            R"("hourly_spending":null,"payment_preference":null,"trend":null,"amount_distribution":null},)"
            R"("user_tags":null,"recommendations":null,"analysis_period":0})");
}

TEST(ReplyCodec, AnyValueFieldsKeepTheKindThatCame) {
  const TextCase cases[] = {
      {"120", "120"},
      {"120.0", "120"},
      {"12.5", "12.5"},
      {"1.5e2", "150"},
      {"12345678901234567890", "12345678901234567000"},
      {R"("120")", R"("120")"},
      {"true", "true"},
      {"null", "null"},
      {R"({"b":1.0,"a":"<"})", R"({"a":"\u003c","b":1})"},
      {"[1,\"x\"]", "[1,\"x\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenBetween(std::string(R"({"data":{"user_info":{"Consumption":)") + c.in + "}}}",
                             "\"Consumption\":", ",\"times\""),
              c.out)
        << c.in;
  }
}

TEST(ReplyCodec, TrendEntriesLeaveOutThePairTheyDoNotUse) {
  const TextCase cases[] = {
      {R"({"date":"d","order_count":0,"total_amount":""})", R"({"date":"d"})"},
      {R"({"date":"d","sessions":2,"total_duration":"90"})", R"({"date":"d","sessions":2,"total_duration":"90"})"},
      {R"({"date":"d","order_count":1,"total_amount":"3.00"})",
       R"({"date":"d","order_count":1,"total_amount":"3.00"})"},
      {R"({"date":"d","sessions":0,"total_duration":0})", R"({"date":"d","total_duration":0})"},
      {R"({"date":"","sessions":1,"order_count":2})", R"({"date":"","sessions":1,"order_count":2})"},
      {"{}", R"({"date":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenBetween(std::string(R"({"data":{"order_stats":{"trend":[)") + c.in + "]}}}", "\"trend\":[",
                             "],\"amount_distribution\""),
              c.out)
        << c.in;
  }
}

TEST(ReplyCodec, FullProfileIsWrittenBackInRecordOrder) {
  auto r = DecodeProfileResponse(FixtureText("profile_reply.json"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(Written(r->data), FixtureText("profile_output.json"));

  // What was written reads back to the same output.
  auto again = DecodeProfileResponse(R"({"success":true,"data":)" + Written(r->data) + "}");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(Written(again->data), FixtureText("profile_output.json"));
}

TEST(ReplyCodec, LoginReplyFollowsTheSameStrictRules) {
  auto ok = DecodeLoginResponse(
      R"({"success":true,"user_type":"admin","expire_time":"2024-05-01 12:00:00","redirect":"/","Message":"ok","token":5})");
  // The numeric token is an unknown key and is ignored whatever its kind, and "Message" still
  // fills message despite its capital letter.
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->user_type, "admin");
  EXPECT_EQ(ok->expire_time, "2024-05-01 12:00:00");
  EXPECT_EQ(ok->redirect, "/");
  EXPECT_EQ(ok->message, "ok");

  for (const char* body : {R"({"success":"true"})", R"({"success":true,"user_type":1})",
                           R"({"success":true,"expire_time":false})", "<html></html>"}) {
    EXPECT_FALSE(DecodeLoginResponse(body).has_value()) << body;
  }
}

TEST(ReplyCodec, RepliesNestedBeyondTheDepthLimitAreRefusedBeforeTheyAreRead) {
  // The reply's own three objects and the free-form value's arrays together.
  auto consumption = [](size_t arrays) {
    return R"({"success":true,"data":{"user_info":{"Consumption":)" + std::string(arrays, '[') + "7" +
           std::string(arrays, ']') + "}}}";
  };
  // 3 objects and 253 arrays make exactly 256 levels, which is still accepted; one array more
  // makes 257.
  auto at_limit = DecodeProfileResponse(consumption(253));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().Message();
  EXPECT_NE(Written(at_limit->data).find(std::string(253, '[') + "7" + std::string(253, ']')), std::string::npos);

  // The second size is far beyond the limit, to show that the refusal does not depend on first
  // descending through all the levels.
  for (size_t arrays : {254, 90000}) {
    auto deep = DecodeProfileResponse(consumption(arrays));
    ASSERT_FALSE(deep.has_value()) << arrays;
    EXPECT_EQ(deep.error().Message(), "嵌套超过 256 层");
  }
  // Here only the reply's own object surrounds the arrays, so 256 of them already make 257 levels.
  // The limit holds under a key that is otherwise ignored.
  auto login = DecodeLoginResponse(R"({"success":true,"extra":)" + std::string(256, '[') + std::string(256, ']') + "}");
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().Message(), "嵌套超过 256 层");
}

TEST(ReplyCodec, ParserMessagesQuoteTheReplyShortAndAsUtf8) {
  // The parser quotes the whole token it stopped in: here a string of a megabyte.
  auto long_token = DecodeProfileResponse(R"({"message":")" + std::string(1 << 20, 'a') + "\x01\"}");
  // A raw control byte is not allowed inside a JSON string, so the parser fails only after taking
  // in the whole run of letters.
  ASSERT_FALSE(long_token.has_value());
  // Twice the excerpt size leaves room for the words around the quoted part, while a message that
  // grew with the reply would still fail.
  EXPECT_LT(long_token.error().Message().size(), 2 * kExcerptMaxBytes);
  EXPECT_NE(long_token.error().Message().find("字节）"), std::string::npos);

  auto not_utf8 = DecodeLoginResponse("{\"message\":\"\xff\"}");
  ASSERT_FALSE(not_utf8.has_value());
  // ToValidUtf8 changing nothing means the message was valid UTF-8 already; the next check shows
  // that the bad byte was replaced by U+FFFD.
  EXPECT_EQ(ToValidUtf8(not_utf8.error().Message()), not_utf8.error().Message());
  EXPECT_NE(not_utf8.error().Message().find("\uFFFD"), std::string::npos);
}

}  // namespace tidewell
