/*
 * Formats log records as single text lines and appends them to the descriptor a Logger holds. The
 * writer for each level passes its own line number and tag to output, which builds the complete
 * text before taking the lock, so threads wait on each other only for the write. FatalStop shares
 * the timestamp and the write loop but goes to standard error; NewLogger ends there when the log
 * cannot be opened.
 */
#include "config/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace {

std::string fileBaseName() {
  std::string_view f = __FILE__;
  auto slash = f.find_last_of('/');
  return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

void writeLineToFd(int fd, std::string_view line) {
  // One write per line: O_APPEND keeps whole lines whole even across processes.
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    // A signal arrived before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed log write is dropped
    // write may take only part of the line; the loop continues with the rest.
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string LocalTimestamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's struct, so threads logging at once do not share localtime's
  // static buffer.
  localtime_r(&t, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// _exit skips static destructors and atexit handlers, so the line goes out through write, with no
// stdio buffer left to flush.
void FatalStop(std::string_view literal, std::string_view text) {
  std::string line = fmt::format("{} {}{}\n", LocalTimestamp(), literal, text);
  writeLineToFd(STDERR_FILENO, line);
  ::_exit(1);
}

std::shared_ptr<Logger> Logger::NewLogger(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    FatalStop("无法创建日志文件:",
              fmt::format("open {}: {}", path,
                          std::error_code(errno, std::generic_category()).message()));
  }
  return std::shared_ptr<Logger>(new Logger(fd));
}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::output(int line, std::string_view tag, const std::vector<std::string>& ops) {
  static const std::string position = fileBaseName();
  std::string text = fmt::format("APP: {} {}:{}: {}", LocalTimestamp(), position, line, tag);
  for (const auto& op : ops) {
    text += ' ';
    text += op;
  }
  text += '\n';
  std::lock_guard lock(lineLock_);
  writeLineToFd(fd_, text);
}

// Each kind hands its line over from its own statement, so every line of one kind carries the
// same position.
void Logger::writeError(const std::vector<std::string>& ops) { output(__LINE__, "ERROR:", ops); }
void Logger::writeInfo(const std::vector<std::string>& ops) { output(__LINE__, "INFO:", ops); }
void Logger::writeDebug(const std::vector<std::string>& ops) { output(__LINE__, "DEBUG:", ops); }
