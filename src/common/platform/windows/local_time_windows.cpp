/*
 * Breaks a time_t into local calendar fields; localtime_s takes the result first.
 */
#include "common/local_time.h"

namespace tidewell {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace tidewell
