#pragma once
// How many threads a process has now, from /proc.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tidewell {

// `pid` is a process number or "self".
inline size_t ThreadsOf(const std::string& pid) {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + pid + "/task", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

}  // namespace tidewell
