// The watcher that runs the swipe check between the page's polls: it checks only when the
// waiting list changed, a rotation is due or a check is to be retried, and rests with nobody
// listening.

#include <future>

#include <gtest/gtest.h>

#include "display/swipe_watcher.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

class SwipeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = Logger::NewLogger(dir_.File("app.log"));
    display_ = std::make_unique<CustomerDisplay>(fakes_.Sources(), StoreAccount{"s", "u", "p"}, logger_, clock_, 50ms);
    watcher_ = std::make_unique<SwipeWatcher>(fakes_.cards, *display_, 10ms);
  }
  int64_t ShownMember() {
    auto profile = display_->ShownProfile();
    return profile ? profile->data.analysis_period : -1;
  }

  TempDir dir_;
  std::shared_ptr<Logger> logger_;
  FakeDisplaySources fakes_;
  FakeCards& cards_ = *fakes_.cards;
  FakeMembers& members_ = *fakes_.members;
  FakeProfiles& profiles_ = *fakes_.profiles;
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  std::unique_ptr<CustomerDisplay> display_;
  std::unique_ptr<SwipeWatcher> watcher_;
};

}  // namespace

TEST_F(SwipeWatcherTest, AnUnchangedListCostsOneReadAndNoLookupFetchOrSeatTest) {
  cards_.Set({Holder("A", "甲")});
  members_.ids = {{"A", 1}, {"B", 2}};
  EXPECT_TRUE(watcher_->Tick());  // the first round: nothing seen before
  EXPECT_EQ(ShownMember(), 1);
  const int reads = cards_.reads, seat_tests = fakes_.seats->calls;
  for (int i = 0; i < 10; ++i) {
    clock_->Advance(1s);
    EXPECT_FALSE(watcher_->Tick()) << i;
  }
  EXPECT_EQ(cards_.reads, reads + 10);
  EXPECT_EQ(fakes_.seats->calls, seat_tests);
  EXPECT_EQ(members_.lookups, 1);
  EXPECT_EQ(profiles_.FetchCount(), 1u);

  // A new card holder, then the shown one sitting down: each change is one check.
  cards_.Set({Holder("A", "甲"), Holder("B", "乙")});
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_EQ(ShownMember(), 1) << "no rotation due within the minute: the shown customer stays";
  fakes_.seats->seated["A"] = true;
  cards_.Set({Holder("B", "乙")});
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_EQ(ShownMember(), 2);
  EXPECT_FALSE(watcher_->Tick());
}

// When the rotation falls due is the display's rule (customer_display_test.cpp); the watcher
// only has to notice it, and only while somebody waits.
TEST_F(SwipeWatcherTest, ADueRotationIsCheckedWhileSomebodyWaits) {
  cards_.Set({Holder("A", "甲"), Holder("B", "乙")});
  members_.ids = {{"A", 1}, {"B", 2}};
  EXPECT_TRUE(watcher_->Tick());  // the first check rotates at once
  EXPECT_EQ(ShownMember(), 2);
  clock_->Advance(kRotationInterval + 1s);
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_EQ(ShownMember(), 1);
  EXPECT_FALSE(watcher_->Tick());  // the rotation just ran
  EXPECT_EQ(profiles_.fetched, (std::vector<int64_t>{2, 1}));

  // Nobody waiting: no rotation to check for.
  cards_.Set({});
  EXPECT_TRUE(watcher_->Tick());
  clock_->Advance(5min);
  EXPECT_FALSE(watcher_->Tick());
}

TEST_F(SwipeWatcherTest, ALoadOwedToAWaitingCustomerRunsTheMomentTheirSourceIsBackAndAnUnreadableListIsReportedOnce) {
  SourceHealth& health = display_->Health();
  const Error refused = MakeError("无法连接到数据库服务器 (2003)", ErrorKind::kUnavailable);
  cards_.Set({Holder("A", "甲")});
  members_.ids = {{"A", 1}};
  members_.down = true;
  EXPECT_TRUE(watcher_->Tick());
  // While the member database fails, no round asks it, however long the customer waits.
  clock_->Advance(10min);
  health.NoteProbe(DataSource::kMembers, std::unexpected(refused));
  EXPECT_TRUE(watcher_->Tick());  // the rotation's check
  EXPECT_FALSE(watcher_->Tick());
  EXPECT_EQ(members_.lookups, 1);
  members_.down = false;
  health.NoteProbe(DataSource::kMembers, {});
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_EQ(ShownMember(), 1);
  EXPECT_EQ(members_.lookups, 2);

  // A billing database that cannot be reached is asked once; its probe says when it is back.
  cards_.failure = "down";
  cards_.failure_kind = ErrorKind::kUnavailable;
  const int reads = cards_.reads;
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_FALSE(watcher_->Tick());
  EXPECT_FALSE(watcher_->Tick());
  EXPECT_EQ(cards_.reads, reads + 1);
  cards_.failure.reset();
  health.NoteProbe(DataSource::kBilling, {});
  EXPECT_TRUE(watcher_->Tick());
}

TEST_F(SwipeWatcherTest, ACheckThatFoundTheDisplayBusyIsRunAgainNextRound) {
  cards_.Set({Holder("A", "甲"), Holder("B", "乙")});
  members_.ids = {{"A", 1}, {"B", 2}};
  ASSERT_TRUE(watcher_->Tick());  // shows 乙
  profiles_.stall = 1;
  auto in_flight = std::async(std::launch::async, [this] { return display_->Switch(SwitchDirection::kNext); });
  ASSERT_TRUE(profiles_.WaitUntilStalled(5s));

  cards_.Set({Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")});
  EXPECT_TRUE(watcher_->Tick());  // tried, busy
  EXPECT_TRUE(watcher_->Tick());  // the list is unchanged now, but the check is still owed
  profiles_.Release();
  ASSERT_EQ(in_flight.get().load.status, LoadStatus::kLoaded);
  EXPECT_TRUE(watcher_->Tick());
  EXPECT_FALSE(watcher_->Tick());
}

TEST_F(SwipeWatcherTest, RunsOnlyWhileSomebodyListens) {
  cards_.Set({Holder("A", "甲")});
  members_.ids = {{"A", 1}};
  // A second watcher of the same period, listened to, on fakes of its own: while it runs its
  // rounds, a watcher that ran without a listener would run as many.
  FakeDisplaySources other;
  CustomerDisplay other_display(other.Sources(), StoreAccount{"s", "u", "p"}, logger_, clock_, 50ms);
  SwipeWatcher metronome(other.cards, other_display, 10ms);
  SwipeWatcher::Listening beat = metronome.Listen();
  const auto rounds_pass = [&other](int rounds) {
    const int from = other.cards->reads;
    return WaitUntil([&] { return other.cards->reads >= from + rounds; }, 5s);
  };

  ASSERT_TRUE(rounds_pass(5));
  EXPECT_EQ(cards_.reads, 0);
  {
    SwipeWatcher::Listening listening = watcher_->Listen();
    EXPECT_TRUE(WaitUntil([this] { return ShownMember() == 1; }, 5s)) << ShownMember();
  }
  const int reads = cards_.reads;
  ASSERT_TRUE(rounds_pass(5));
  EXPECT_LE(cards_.reads, reads + 1) << "only a round already under way may still finish";
}

}  // namespace tidewell
