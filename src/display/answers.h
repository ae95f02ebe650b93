#pragma once
// The JSON answers of the display routes: one object, members in ascending key order, a line
// feed at the end.

#include <cstdint>
#include <optional>
#include <string>

struct UserCount {
  int64_t current = 0;
  int64_t total = 0;
  bool show = false;
};

// {"hasProfile":…,"message":…,"success":…,"userCount":{"current":…,"show":…,"total":…}}
// with has_profile and user_count only when given.
std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> has_profile = std::nullopt,
                          std::optional<UserCount> user_count = std::nullopt);
