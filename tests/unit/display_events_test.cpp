// The display's event stream: bounded in streams, each holding only the latest change, and
// fed by every check and switch that ran.

#include <gtest/gtest.h>

#include "display/answers.h"
#include "display/display_events.h"
#include "display/web_app.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"

namespace tidewell {

using namespace std::chrono_literals;

// With a bound of 2, Open returns null once both places are taken. A stream opened after a publish
// gets that value from its first Next, and a Next with nothing newer gives nullopt.
TEST(DisplayEvents, StreamsAreBoundedAndHandedOnlyTheLatestChange) {
  DisplayEvents events(2);
  events.Publish("one");
  auto first = events.Open();
  auto second = events.Open();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(events.Open(), nullptr) << "a third stream past the bound";
  EXPECT_EQ(first->Next(0ms), "one") << "a new stream starts with the latest change";
  EXPECT_EQ(first->Next(10ms), std::nullopt);

  // Three changes arrive between two reads of first, so "two" and "three" are never handed to it:
  // the next read gives "four" and the one after that nothing.
  for (const char* change : {"two", "three", "four"}) events.Publish(change);
  EXPECT_EQ(first->Next(0ms), "four") << "a slow reader skips what was replaced";
  EXPECT_EQ(first->Next(10ms), std::nullopt);
  events.Publish("four");
  EXPECT_EQ(first->Next(10ms), std::nullopt) << "the same change again is no change";

  second.reset();
  auto third = events.Open();
  ASSERT_TRUE(third) << "a closed stream frees its place";
  EXPECT_EQ(events.OpenStreams(), 2u);

  events.Close();
  // Next gives nullopt both when its time runs out and when the events are closed, so a reader
  // needs Closed() to tell the two apart.
  EXPECT_EQ(first->Next(5s), std::nullopt);
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(events.Open(), nullptr);
}

TEST(DisplayEvents, EveryCheckAndSwitchThatRanIsToldWithTheProfileAnswer) {
  TempDir dir;
  FakeDisplaySources fakes;
  auto app = std::make_shared<WebApp>(fakes.Sources(), std::make_shared<Config>(),
                                      Logger::NewLogger(dir.File("app.log")), std::make_shared<SteppedClock>());
  auto listener = app->Listen();
  ASSERT_TRUE(listener);
  fakes.cards->Set({Holder("A", "甲")});
  fakes.members->ids = {{"A", 7}};
  ASSERT_EQ(app->Display().Check().step, CheckStep::kNewCandidate);
  std::optional<std::string> event = listener->stream->Next(1s);
  ASSERT_TRUE(event);
  EXPECT_TRUE(
      event->starts_with("{\"answer\":{\"hasProfile\":true,\"message\":\"已加载 甲 的画像\",\"success\":true,"
                         "\"userCount\":{\"current\":1,\"show\":false,\"total\":1}},"
                         "\"health\":{\"notice\":\"\",\"profile_state\":\"current\",\"sources\":[],\"success\":true},"
                         "\"kind\":\"check\","
                         "\"profileAnswer\":{\"profile\":{"))
      << *event;
  EXPECT_TRUE(event->ends_with(",\"success\":true}}")) << *event;
  EXPECT_EQ(event->find('\n'), std::string::npos);
  const std::string profile_answer = *app->ProfileAnswer();
  EXPECT_EQ(event->substr(event->find("\"profileAnswer\":") + 16),
            profile_answer.substr(0, profile_answer.size() - 1) + "}");

  fakes.members->ids.clear();
  ASSERT_EQ(app->Display().Switch(SwitchDirection::kNext).step, SwitchStep::kTargetTaken);
  event = listener->stream->Next(1s);
  ASSERT_TRUE(event);
  EXPECT_TRUE(
      event->starts_with("{\"answer\":{\"message\":\"未找到会员信息: 甲\",\"success\":false},"
                         // The switch found the shown customer no member this time; they still wait.
                         "\"health\":{\"notice\":\"\",\"profile_state\":\"current\",\"sources\":[],\"success\":true},"
                         "\"kind\":\"switch\","
                         "\"profileAnswer\":{\"profile\":{"))
      << *event;

  // A listener outlives the request that opened it: it holds the application object (its
  // watcher and its events) until it goes.
  std::weak_ptr<WebApp> weak = app;
  app.reset();
  EXPECT_FALSE(weak.expired());
  listener.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace tidewell
