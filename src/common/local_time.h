#pragma once
// The machine's local time, as the log lines and the status answer show it.

#include <ctime>
#include <string>

namespace tidewell {

// The local calendar time of `t`, safe to ask from any thread.
std::tm LocalTime(std::time_t t);

// The local time now as "2026/12/15 08:40:00", with `date_separator` between the date's parts.
std::string LocalTimestamp(char date_separator = '/');

}  // namespace tidewell
