#include "common/local_time.h"

#include <fmt/format.h>

std::string LocalTimestamp(char dateSeparator) {
  const std::tm tm = LocalTime(std::time(nullptr));
  return fmt::format("{:04d}{}{:02d}{}{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, dateSeparator, tm.tm_mon + 1,
                     dateSeparator, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}
