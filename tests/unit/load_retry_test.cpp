// The rule of tries and probes: the spacing of a waiting customer's tries, and when an owed load
// is due — never while its source fails, at once when a probe finds it back.

#include <gtest/gtest.h>

#include "display/load_retry.h"

namespace tidewell {

using namespace std::chrono_literals;

TEST(LoadRetry, SpacingDoublesFromTheFirstUpToTheCap) {
  struct Case {
    RetrySpacing spacing;
    std::vector<std::chrono::milliseconds> delays;  // after the 1st, 2nd, … failed try
  };
  const Case cases[] = {
      {{3s, 30s}, {3s, 6s, 12s, 24s, 30s, 30s, 30s}},
      {{100ms, 1s}, {100ms, 200ms, 400ms, 800ms, 1s, 1s}},
      {{5s, 5s}, {5s, 5s, 5s}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.delays.size(); ++i)
      EXPECT_EQ(RetryDelay(c.spacing, i + 1), c.delays[i]) << c.spacing.first.count() << " try " << i + 1;
  }
  // However long a customer waits, the spacing never overflows past the cap.
  EXPECT_EQ(RetryDelay({3s, 30s}, 1000), 30s);
}

TEST(LoadRetry, AnOwedLoadCountsOnForTheSameCardHolderOnly) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const RetrySpacing spacing{3s, 30s};
  OwedLoad first = NextOwedLoad(nullptr, "A--", DataSource::kMembers, 0, t0, spacing);
  EXPECT_EQ(first.failures, 1u);
  EXPECT_EQ(first.due, t0 + 3s);
  OwedLoad second = NextOwedLoad(&first, "A--", DataSource::kBackoffice, 2, t0 + 3s, spacing);
  EXPECT_EQ(second.failures, 2u);
  EXPECT_EQ(second.due, t0 + 9s);
  EXPECT_EQ(second.source, DataSource::kBackoffice);
  EXPECT_EQ(second.returns_seen, 2u);
  OwedLoad other = NextOwedLoad(&second, "B--", DataSource::kMembers, 2, t0 + 3s, spacing);
  EXPECT_EQ(other.failures, 1u);
}

TEST(LoadRetry, DueOnlyWhileTheSourceWorksOnTheSpacingOrAtOnceAfterItsReturn) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  const OwedLoad owed{"A--", DataSource::kMembers, 1, t0 + 3s, 4};
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    bool failing;
    uint64_t returns;
    bool due;
  };
  const Case cases[] = {
      {"before the spacing", 2999ms, false, 4, false},
      {"on the spacing", 3s, false, 4, true},
      {"source failing, spacing long past", 10min, true, 4, false},
      {"source failing again after a return", 10min, true, 5, false},
      {"source back, before the spacing", 0ms, false, 5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(OwedLoadDue(owed, t0 + c.after, c.failing, c.returns), c.due) << c.name;
}

}  // namespace tidewell
