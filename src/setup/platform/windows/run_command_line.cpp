#include "setup/platform/windows/run_command_line.h"

#include <fmt/format.h>

namespace tidewell {

namespace {

std::string EscapeQuotes(std::string_view text) {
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
std::string WindowsDirectoryOf(std::string_view path) {
  auto sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  if (sep == 0) return std::string(path.substr(0, 1));
  if (sep == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, sep));
}

}  // namespace

std::string WindowsRunCommandLine(std::string_view executable_path) {
  return fmt::format(R"(cmd /c "cd /d "{}" && start "" "{}"")", EscapeQuotes(WindowsDirectoryOf(executable_path)),
                     EscapeQuotes(executable_path));
}

}  // namespace tidewell
