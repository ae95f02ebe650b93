/*
 * Converts with localtime_s, which fills the caller's tm, not a shared buffer.
 */
#include "common/local_time.h"

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}
