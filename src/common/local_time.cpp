#include "common/local_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tidewell {

std::tm LocalTime(std::time_t t) {
  // fmt's conversion is the platform's thread-safe one (localtime_r, localtime_s); it throws only
  // for a time the platform cannot convert, which stays the zero calendar time here.
  try {
    return fmt::localtime(t);
  } catch (const fmt::format_error&) {
    return std::tm{};
  }
}

std::string LocalTimestamp(char date_separator) {
  const std::tm tm = LocalTime(std::time(nullptr));
  // tm counts years from 1900 and months from 0.
  return fmt::format("{:04d}{}{:02d}{}{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, date_separator, tm.tm_mon + 1,
                     date_separator, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tidewell
