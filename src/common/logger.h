#pragma once
// The levelled logger behind app.log. Each line is written with one write() under the lock,
// so lines from different threads never interleave. Lines are always UTF-8: a byte of an
// operand that is not part of a UTF-8 character is written as U+FFFD. Operands carry outside
// text (replies, names, paths), so none of them may end a line: their control characters are
// written escaped (EscapeForLogLine), and only the line's own "\n" ends it.
//
// An Error is logged as its LogText(), which leaves out the replies it quotes. Customers'
// identity numbers, names and phone numbers go in masked (common/personal_data.h).

#include <atomic>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "common/file_io.h"
#include "common/mutex.h"

namespace tidewell {

// From the most to the fewest lines: a level writes its own lines and those of the levels
// after it.
enum class LogLevel { kDebug, kInfo, kError };

namespace logtext {
inline std::string Of(std::string_view s) { return std::string(s); }
inline std::string Of(const std::string& s) { return s; }
inline std::string Of(const char* s) { return s ? s : ""; }
inline std::string Of(const Error& e) { return e.LogText(); }
inline std::string Of(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string Of(T v) {
  return std::to_string(v);
}
}  // namespace logtext

// `text` as one operand of a line: CR, LF and TAB as "\r", "\n" and "\t", every other C0
// control character and DEL as "\xNN" (two lowercase hex digits), and the Unicode line breaks
// U+0085, U+2028 and U+2029 as "\u0085", "\u2028" and "\u2029"; everything else as it is. A
// backslash stays one: Windows paths keep their look, and no escape can make a line break.
std::string EscapeForLogLine(std::string_view text);

class Logger {
 public:
  // Opens (or creates, readable by this user alone: AppendFile::Open) `path` for appending.
  // Stops the process with exit status 1 when the file cannot be opened.
  static std::shared_ptr<Logger> NewLogger(const std::string& path);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
  LogLevel Level() const { return level_.load(std::memory_order_relaxed); }

  template <typename... A>
  void LogError(const A&... operands) {
    if (Level() > LogLevel::kError) return;
    WriteError(Render(operands...));
  }
  template <typename... A>
  void Info(const A&... operands) {
    if (Level() > LogLevel::kInfo) return;
    WriteInfo(Render(operands...));
  }
  template <typename... A>
  void Debug(const A&... operands) {
    if (Level() > LogLevel::kDebug) return;
    WriteDebug(Render(operands...));
  }
  // A debug line put together with fmt, formatted only when it is written: the swipe check
  // runs these on every poll while the level is Info.
  template <typename... A>
  void DebugFormat(fmt::format_string<A...> format, A&&... args) {
    if (Level() > LogLevel::kDebug) return;
    WriteDebug({fmt::format(format, std::forward<A>(args)...)});
  }

 private:
  explicit Logger(AppendFile file) : file_(std::move(file)) {}

  template <typename... A>
  static std::vector<std::string> Render(const A&... operands) {
    return std::vector<std::string>{logtext::Of(operands)...};
  }
  void WriteError(const std::vector<std::string>& ops);
  void WriteInfo(const std::vector<std::string>& ops);
  void WriteDebug(const std::vector<std::string>& ops);
  void Output(int line, std::string_view tag, const std::vector<std::string>& ops) EXCLUDES(line_lock_);

  std::atomic<LogLevel> level_{LogLevel::kError};
  Mutex line_lock_;
  AppendFile file_ GUARDED_BY(line_lock_);
};

// Writes "<timestamp> <literal><text>" to standard error and ends the process with status 1.
[[noreturn]] void FatalStop(std::string_view literal, std::string_view text);

}  // namespace tidewell
