/*
 * Checks that LocalTime breaks a time_t down in the zone the process is set to, and that
 * LocalTimestamp prints date and time at a fixed width.
 */
#include "common/local_time.h"

#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/local_zone.h"

namespace tidewell {
namespace {

TEST(LocalTime, IsTheCalendarTimeOfTheMachinesZone) {
  const LocalZone beijing("CST-8");                       // eight hours ahead of UTC, no daylight saving
  const std::tm tm = LocalTime(std::time_t{1767225600});  // 2026-01-01 00:00:00 UTC
  EXPECT_EQ(tm.tm_year + 1900, 2026);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  // Midnight UTC plus eight hours is 08:00 on the same date; a result left in UTC would show 0.
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 0);

  EXPECT_TRUE(std::regex_match(LocalTimestamp(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
      << LocalTimestamp();
  EXPECT_TRUE(std::regex_match(LocalTimestamp('-'), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace tidewell
