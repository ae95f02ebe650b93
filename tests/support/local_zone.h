#pragma once
// The process's time zone set for the life of the object, the previous one restored after.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tidewell {

class LocalZone {
 public:
  // `tz` as TZ takes it: "CST-8" is eight hours ahead of UTC without daylight saving.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tidewell
