#include "setup/run_at_startup.h"

#include <fmt/format.h>

#include "common/file_io.h"

namespace {

// Characters that a backslash must precede inside a quoted Exec argument.
bool EscapedInQuotedArgument(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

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

std::string WindowsRunCommandLine(std::string_view executable_path) {
  return fmt::format(R"(cmd /c "cd /d "{}" && start "" "{}"")",
                     EscapeQuotes(WindowsDirectoryOf(executable_path)), EscapeQuotes(executable_path));
}
