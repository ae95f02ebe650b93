#include "swipe_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tidewell {

namespace {

std::vector<DemoMember> TwelveMembers() {
  std::vector<DemoMember> members;
  for (int64_t id = 1; id <= 12; ++id)
    members.push_back(DemoMember{id, "会员" + std::to_string(id), "ID" + std::to_string(id), "", "0", 0});
  return members;
}

size_t WaitingIn(const std::vector<CounterRow>& rows) {
  return static_cast<size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.client_name.empty(); }));
}

// Plays the counter for a long day against an in-memory table and checks every step is one
// the billing system could make, and that the queue stays short but rarely empty.
TEST(SwipePolicy, LongRunKeepsOneToFourWaitingWithValidSteps) {
  const auto members = TwelveMembers();
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    std::vector<CounterRow> rows;
    int64_t next_id = 1;
    int in_range = 0, arrivals = 0, seats = 0, leaves = 0, oldest_seated = 0;
    const int steps = 3000;
    for (int step = 0; step < steps; ++step) {
      SwipeAction a = NextSwipe(rows, members, rng);
      auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == a.row_id; });
      switch (a.kind) {
        case SwipeAction::Kind::kArrive: {
          ASSERT_NE(a.member, nullptr);
          bool present =
              std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.paper_id == a.member->ukey; });
          ASSERT_FALSE(present) << a.member->username << " arrived twice";
          rows.push_back(CounterRow{next_id++, a.member->ukey, a.member->username, ""});
          ++arrivals;
          break;
        }
        case SwipeAction::Kind::kSeat: {
          ASSERT_NE(row, rows.end());
          ASSERT_TRUE(row->client_name.empty()) << "seated someone already seated";
          ASSERT_FALSE(a.machine.empty());
          bool taken = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.client_name == a.machine; });
          ASSERT_FALSE(taken) << a.machine << " given twice";
          auto first_waiting =
              std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.client_name.empty(); });
          oldest_seated += row == first_waiting;
          row->client_name = a.machine;
          ++seats;
          break;
        }
        case SwipeAction::Kind::kLeave:
          ASSERT_NE(row, rows.end());
          rows.erase(row);
          ++leaves;
          break;
        case SwipeAction::Kind::kNothing: FAIL() << "idle step with twelve members";
      }
      ASSERT_LE(WaitingIn(rows), kMaxWaiting);
      if (step >= 10) in_range += WaitingIn(rows) >= 1;
    }
    EXPECT_GE(in_range, (steps - 10) * 85 / 100);
    EXPECT_EQ(oldest_seated, seats);
    EXPECT_GT(arrivals, steps / 5);
    EXPECT_GT(seats, steps / 6);
    EXPECT_GT(leaves, steps / 6);
  }
}

// Without rows nobody waits and all twelve members are absent, so the outcome does not depend on
// the roll and each of the twenty calls must bring an arrival.
TEST(SwipePolicy, EmptyCounterBringsSomeoneIn) {
  const auto members = TwelveMembers();
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(NextSwipe({}, members, rng).kind, SwipeAction::Kind::kArrive);
}

}  // namespace

}  // namespace tidewell
