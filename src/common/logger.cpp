#include "common/logger.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/local_time.h"
#include "common/text.h"

namespace tidewell {

namespace {

std::string FileBaseName() {
  std::string_view f = __FILE__;
  auto slash = f.find_last_of('/');
  return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

}  // namespace

void FatalStop(std::string_view literal, std::string_view text) {
  const std::string line = ToValidUtf8(fmt::format("{} {}{}\n", LocalTimestamp(), literal, text));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // At once, from whichever thread: no destructors run while other threads still work.
  std::_Exit(1);
}

std::shared_ptr<Logger> Logger::NewLogger(const std::string& path) {
  auto file = AppendFile::Open(path);
  if (!file) FatalStop("无法创建日志文件:", file.error().Message());
  return std::shared_ptr<Logger>(new Logger(std::move(*file)));
}

std::string EscapeForLogLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    // NEL (C2 85), LINE SEPARATOR (E2 80 A8) and PARAGRAPH SEPARATOR (E2 80 A9): editors and
    // viewers that know Unicode start a new line there.
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xc2\x85")) {
      out += "\\u0085";
      i += 1;
    } else if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) {
      out += rest[2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Logger::Output(int line, std::string_view tag, const std::vector<std::string>& ops) {
  static const std::string kPosition = FileBaseName();
  std::string text = fmt::format("APP: {} {}:{}: {}", LocalTimestamp(), kPosition, line, tag);
  for (const auto& op : ops) {
    text += ' ';
    // Operands carry text from outside (server replies, request bodies): the file stays UTF-8,
    // and one line stays one line.
    text += EscapeForLogLine(ToValidUtf8(op));
  }
  text += '\n';
  MutexLock lock(line_lock_);
  file_.Append(text);
}

// Each kind hands its line over from its own statement, so every line of one kind carries the
// same position.
void Logger::WriteError(const std::vector<std::string>& ops) { Output(__LINE__, "ERROR:", ops); }
void Logger::WriteInfo(const std::vector<std::string>& ops) { Output(__LINE__, "INFO:", ops); }
void Logger::WriteDebug(const std::vector<std::string>& ops) { Output(__LINE__, "DEBUG:", ops); }

}  // namespace tidewell
