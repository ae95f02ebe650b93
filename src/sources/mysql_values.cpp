#include "sources/mysql_values.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "common/local_time.h"

namespace tidewell {

MYSQL_TIME ToMysqlTime(SqlTime t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto micros = duration_cast<microseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  const std::tm tm = LocalTime(tt);
  MYSQL_TIME out{};
  out.year = static_cast<unsigned int>(tm.tm_year + 1900);
  out.month = static_cast<unsigned int>(tm.tm_mon + 1);
  out.day = static_cast<unsigned int>(tm.tm_mday);
  out.hour = static_cast<unsigned int>(tm.tm_hour);
  out.minute = static_cast<unsigned int>(tm.tm_min);
  out.second = static_cast<unsigned int>(tm.tm_sec);
  out.second_part = static_cast<unsigned long>(micros);
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

Result<SqlTime> FromMysqlTime(const MYSQL_TIME& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) {
    return std::unexpected(MakeError(fmt::format("{:04d}-{:02d}-{:02d} is not a calendar date", t.year, t.month, t.day),
                                     ErrorKind::kInvalidInput));
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(t.year) - 1900;
  tm.tm_mon = static_cast<int>(t.month) - 1;
  tm.tm_mday = static_cast<int>(t.day);
  if (t.time_type != MYSQL_TIMESTAMP_DATE) {
    tm.tm_hour = static_cast<int>(t.hour);
    tm.tm_min = static_cast<int>(t.minute);
    tm.tm_sec = static_cast<int>(t.second);
  }
  tm.tm_isdst = -1;  // let the time zone rules decide summer time
  std::time_t tt = std::mktime(&tm);
  SqlTime out = std::chrono::system_clock::from_time_t(tt);
  if (t.time_type != MYSQL_TIMESTAMP_DATE) out += std::chrono::microseconds(t.second_part);
  return out;
}

std::optional<int64_t> ParseSqlInteger(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.starts_with('+') || digits == "-") return std::nullopt;
  if (digits.starts_with('-') && text.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace tidewell
