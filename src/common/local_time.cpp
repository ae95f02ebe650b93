#include "common/local_time.h"

#include <fmt/format.h>

namespace tidewell {

std::string LocalTimestamp(char date_separator) {
  const std::tm tm = LocalTime(std::time(nullptr));
  return fmt::format("{:04d}{}{:02d}{}{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, date_separator, tm.tm_mon + 1,
                     date_separator, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tidewell
