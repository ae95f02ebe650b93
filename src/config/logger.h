#pragma once
// The levelled logger behind app.log. Each line is written with one write() under the lock,
// so lines from different threads never interleave. Lines are always UTF-8: a byte of an
// operand that is not part of a UTF-8 character is written as U+FFFD.

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/file_io.h"

using LogLevel = int;
inline constexpr LogLevel LevelDebug = 0;
inline constexpr LogLevel LevelInfo = 1;
inline constexpr LogLevel LevelError = 2;

namespace logtext {
inline std::string of(std::string_view s) { return std::string(s); }
inline std::string of(const std::string& s) { return s; }
inline std::string of(const char* s) { return s ? s : ""; }
inline std::string of(const Error& e) { return e.message(); }
inline std::string of(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string of(T v) {
  return std::to_string(v);
}
}  // namespace logtext

class Logger {
 public:
  // Opens (or creates, mode 0666) `path` for appending. Stops the process with exit status 1
  // when the file cannot be opened.
  static std::shared_ptr<Logger> NewLogger(const std::string& path);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  LogLevel level() const { return level_.load(std::memory_order_relaxed); }

  template <typename... A>
  void Error(const A&... operands) {
    if (level() > LevelError) return;
    writeError(render(operands...));
  }
  template <typename... A>
  void Info(const A&... operands) {
    if (level() > LevelInfo) return;
    writeInfo(render(operands...));
  }
  template <typename... A>
  void Debug(const A&... operands) {
    if (level() > LevelDebug) return;
    writeDebug(render(operands...));
  }

 private:
  explicit Logger(AppendFile file) : file_(std::move(file)) {}

  template <typename... A>
  static std::vector<std::string> render(const A&... operands) {
    return std::vector<std::string>{logtext::of(operands)...};
  }
  void writeError(const std::vector<std::string>& ops);
  void writeInfo(const std::vector<std::string>& ops);
  void writeDebug(const std::vector<std::string>& ops);
  void output(int line, std::string_view tag, const std::vector<std::string>& ops);

  AppendFile file_;
  std::atomic<LogLevel> level_{LevelError};
  std::mutex lineLock_;
};

// Writes "<timestamp> <literal><text>" to standard error and ends the process with status 1.
[[noreturn]] void FatalStop(std::string_view literal, std::string_view text);
