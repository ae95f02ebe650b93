/*
 * Breaks a time_t into local calendar fields through the reentrant localtime_r.
 */
#include "common/local_time.h"

namespace tidewell {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace tidewell
