#include "common/local_time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// The zone of the test, the process's own restored afterwards.
class InZone {
 public:
  explicit InZone(const char* tz) {
    if (const char* had = std::getenv("TZ")) had_ = had;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~InZone() {
    if (had_) ::setenv("TZ", had_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> had_;
};

TEST(LocalTime, IsTheCalendarTimeOfTheMachinesZone) {
  const InZone beijing("CST-8");                          // eight hours ahead of UTC, no daylight saving
  const std::tm tm = LocalTime(std::time_t{1767225600});  // 2026-01-01 00:00:00 UTC
  EXPECT_EQ(tm.tm_year + 1900, 2026);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 0);

  EXPECT_TRUE(std::regex_match(LocalTimestamp(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
      << LocalTimestamp();
  EXPECT_TRUE(std::regex_match(LocalTimestamp('-'), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace tidewell
