#include "setup/run_at_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/file_io.h"

namespace {

// Characters that a backslash must precede inside a quoted Exec argument.
bool escapedInQuotedArgument(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

std::string escapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The directory part of a Windows path, as the program's own directory at logon: "C:\" for a
// file in a drive's root, "." for a bare name.
std::string windowsDirectoryOf(std::string_view path) {
  auto sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  if (sep == 0) return std::string(path.substr(0, 1));
  if (sep == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, sep));
}

}  // namespace

std::string DesktopStringValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Readers strip blanks around the value; escaped ones at either end survive.
      case ' ': out += (i == 0 || i + 1 == text.size()) ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string DesktopExecQuote(std::string_view path) {
  // Always quoted, so no reserved character (blank, quote, ;, &, …) splits or redirects the
  // command; inside quotes only " ` $ \ need a backslash. A literal % is doubled because the
  // launcher expands field codes anywhere in the line.
  std::string quoted = "\"";
  for (char c : path) {
    if (escapedInQuotedArgument(c)) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The line is also a string value, unescaped before the quoting is read: every backslash
  // doubles again, which makes a literal backslash four.
  return DesktopStringValue(quoted);
}

std::string AutostartDesktopEntry(std::string_view executablePath) {
  std::string path(executablePath);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tidewell\n"
      "Path={}\n"
      "Exec={}\n",
      DesktopStringValue(DirectoryOf(path)), DesktopExecQuote(executablePath));
}

std::string WindowsRunCommandLine(std::string_view executablePath) {
  return fmt::format(R"(cmd /c "cd /d "{}" && start "" "{}"")",
                     escapeQuotes(windowsDirectoryOf(executablePath)), escapeQuotes(executablePath));
}

#if !defined(_WIN32)

namespace {

constexpr const char* autostartWriteFailure = "写入开机启动项失败: ";

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Creates `dir` and its missing parents; the new ones are private to the user, as the
// configuration directories are.
Result<> makeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(osError(errno, "mkdir", prefix));
    }
  }
  return {};
}

// A temporary name of its own per write, so two saves at the same moment never write into
// the same file; the leading dot and the suffix keep it out of the session's autostart scan.
std::string temporaryName(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}/.{}.{}.{}.tmp", directory, AutostartFileName, ::getpid(), counter++);
}

}  // namespace

Result<std::string> AutostartDirectory() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as is an empty one.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (isAbsolute(config)) return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) return std::string(home) + "/.config/autostart";
  return std::unexpected(makeError("找不到用户配置目录"));
}

Result<> WriteAutostartEntry(const std::string& directory, std::string_view executablePath) {
  if (auto made = makeDirectories(directory); !made) return made;
  std::string target = directory + "/" + std::string(AutostartFileName);
  return ReplaceFileDurably(target, temporaryName(directory), AutostartDesktopEntry(executablePath),
                            0644, autostartWriteFailure);
}

Result<> RemoveAutostartEntry(const std::string& directory) {
  std::string target = directory + "/" + std::string(AutostartFileName);
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(osError(errno, "remove", target));
  }
  return {};
}

void setRunAtStartup(bool enabled) {
  auto executable = ExecutablePath();
  if (!executable || executable->empty()) return;
  auto directory = AutostartDirectory();
  if (!directory) return;
  // The outcome is not reported: the setup save answers its success either way.
  if (enabled) {
    (void)WriteAutostartEntry(*directory, *executable);
  } else {
    (void)RemoveAutostartEntry(*directory);
  }
}

#endif
