// Run at logon on Linux: an XDG autostart entry for the running executable.

#include "setup/platform/linux/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/file_io.h"

namespace tidewell {

namespace {

constexpr const char* kAutostartWriteFailure = "写入开机启动项失败: ";

// Characters that a backslash must precede inside a quoted Exec argument.
bool EscapedInQuotedArgument(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Creates `dir` and its missing parents; the new ones are private to the user, as the
// configuration directories are.
Result<> MakeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(OsError(errno, "mkdir", prefix));
    }
  }
  return {};
}

// A temporary name of its own per write, so two saves at the same moment never write into
// the same file; the leading dot and the suffix keep it out of the session's autostart scan.
std::string TemporaryName(const std::string& directory) {
  const size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("{}/.{}.{}.{:x}.{}.tmp", directory, kAutostartFileName, ::getpid(), thread, tick);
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
    if (EscapedInQuotedArgument(c)) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The line is also a string value, unescaped before the quoting is read: every backslash
  // doubles again, which makes a literal backslash four.
  return DesktopStringValue(quoted);
}

std::string AutostartDesktopEntry(std::string_view executable_path) {
  std::string path(executable_path);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tidewell\n"
      "Path={}\n"
      "Exec={}\n",
      DesktopStringValue(DirectoryOf(path)), DesktopExecQuote(executable_path));
}

Result<std::string> AutostartDirectory() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as is an empty one.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (IsAbsolute(config)) return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.config/autostart";
  return std::unexpected(MakeError("找不到用户配置目录"));
}

Result<> WriteAutostartEntry(const std::string& directory, std::string_view executable_path) {
  if (auto made = MakeDirectories(directory); !made) return made;
  std::string target = directory + "/" + std::string(kAutostartFileName);
  return ReplaceFileDurably(target, TemporaryName(directory), AutostartDesktopEntry(executable_path), 0644,
                            kAutostartWriteFailure);
}

Result<> RemoveAutostartEntry(const std::string& directory) {
  std::string target = directory + "/" + std::string(kAutostartFileName);
  // No entry there, or no directory that could hold one: nothing to remove.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(OsError(errno, "remove", target));
  }
  return {};
}

Result<> SetRunAtStartup(bool enabled) {
  auto executable = ExecutablePath();
  if (!executable) return std::unexpected(executable.error());
  if (executable->empty()) return std::unexpected(MakeError("无法确定程序的路径"));
  auto directory = AutostartDirectory();
  if (!directory) return std::unexpected(directory.error());
  if (enabled) return WriteAutostartEntry(*directory, *executable);
  return RemoveAutostartEntry(*directory);
}

}  // namespace tidewell
