/*
 * Pins how SQL values are converted: integers from their text, and date-times between MYSQL_TIME
 * and SqlTime. The date-time tests set a zone first, because MYSQL_TIME carries wall-clock fields
 * that mean different instants in different zones. Conversions are checked in both directions
 * against fixed epoch seconds.
 */
#include "sources/mysql_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "support/local_zone.h"

namespace tidewell {

// The whole text must be the number, so a blank, fraction or exponent refuses it. INT64_MAX is
// accepted and one more is refused rather than wrapped.
TEST(ParseSqlInteger, AcceptsOnlyWholeDecimalIntegersWithin64Bits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"12.50", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSqlInteger(c.text), c.value) << '"' << c.text << '"';
}

namespace {

MYSQL_TIME DateTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                    unsigned long micros = 0) {
  // Zero-filled first, so the fields not set here, such as the sign, hold no stray values.
  MYSQL_TIME t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.second_part = micros;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

SqlTime UnixSeconds(int64_t s) { return SqlTime(std::chrono::seconds(s)); }

}  // namespace

TEST(MysqlTime, DateTimesAreReadAndWrittenInTheLocalZone) {
  struct Case {
    const char* zone;
    MYSQL_TIME local;
    int64_t epoch;
  } cases[] = {
      // 2024-03-05 10:20:30 at UTC+8 is 02:20:30 UTC.
      {"CST-8", DateTime(2024, 3, 5, 10, 20, 30), 1709605230},
      {"UTC0", DateTime(2024, 3, 5, 10, 20, 30), 1709634030},
      // Central European summer time (UTC+2) in July, standard time (UTC+1) in January.
      {"CET-1CEST,M3.5.0,M10.5.0/3", DateTime(2024, 7, 1, 12, 0, 0), 1719828000},
      {"CET-1CEST,M3.5.0,M10.5.0/3", DateTime(2024, 1, 1, 12, 0, 0), 1704106800},
  };
  for (const auto& c : cases) {
    // Must be in place before either conversion. Noon in July at UTC+2 is 10:00 UTC, while noon in
    // January at UTC+1 is 11:00 UTC.
    LocalZone zone(c.zone);
    auto read = FromMysqlTime(c.local);
    ASSERT_TRUE(read.has_value()) << c.zone;
    EXPECT_EQ(*read, UnixSeconds(c.epoch)) << c.zone;

    MYSQL_TIME written = ToMysqlTime(UnixSeconds(c.epoch));
    EXPECT_EQ(written.year, c.local.year) << c.zone;
    EXPECT_EQ(written.month, c.local.month) << c.zone;
    EXPECT_EQ(written.day, c.local.day) << c.zone;
    EXPECT_EQ(written.hour, c.local.hour) << c.zone;
    EXPECT_EQ(written.minute, c.local.minute) << c.zone;
    EXPECT_EQ(written.second, c.local.second) << c.zone;
    EXPECT_EQ(written.time_type, MYSQL_TIMESTAMP_DATETIME);
  }
}

TEST(MysqlTime, KeepsMicrosecondsAndRefusesImpossibleDates) {
  LocalZone zone("UTC0");
  SqlTime t = UnixSeconds(1709634030) + std::chrono::microseconds(123456);
  EXPECT_EQ(ToMysqlTime(t).second_part, 123456u);
  // The fallback is the epoch, so a refused date-time shows up as a mismatch instead of an access
  // to a missing value.
  EXPECT_EQ(FromMysqlTime(DateTime(2024, 3, 5, 10, 20, 30, 123456)).value_or(SqlTime{}), t);

  MYSQL_TIME date = DateTime(2024, 3, 5, 10, 20, 30);
  date.time_type = MYSQL_TIMESTAMP_DATE;  // a DATE has no time of day, whatever the fields say
  // Midnight of that day: 1709634030 less the 37230 seconds of 10:20:30.
  EXPECT_EQ(FromMysqlTime(date).value_or(SqlTime{}), UnixSeconds(1709596800));

  // MySQL can hold an all-zero date, which has no instant; it must come back as an error, not as
  // some default time.
  auto zero = FromMysqlTime(DateTime(0, 0, 0, 0, 0, 0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(), "0000-00-00 is not a calendar date");
}

}  // namespace tidewell
