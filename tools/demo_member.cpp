/*
 * Turns the dumped member table into DemoMember records. ReadDemoMembers loads the file and hands
 * its text to ParseDemoMembers, which cuts it into lines, splits each at its tabs and converts the
 * numeric columns. The first bad row ends the parse with an error naming its line, so callers get
 * a whole list or none.
 */
#include "demo_member.h"

#include <fmt/format.h>

#include "common/file_io.h"
#include "sources/mysql_pool.h"

namespace tidewell {

namespace {

constexpr size_t kColumns = 6;

std::string UnescapeField(std::string_view field) {
  // Tested on the raw field, so a value that is the text NULL reads as empty too.
  if (field == "NULL") return {};
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A lone backslash at the end of the field is kept as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    switch (field[++i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      default: out += field[i];
    }
  }
  return out;
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // Splitting comes before unescaping, so a tab inside a value, still written \t here, does not
    // separate columns. Without a further tab the length is huge and substr stops at the line's
    // end.
    fields.push_back(UnescapeField(line.substr(start, tab - start)));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

Result<std::vector<DemoMember>> ParseDemoMembers(std::string_view text) {
  std::vector<DemoMember> members;
  size_t line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    // Blank lines are skipped but counted, so error messages match the file.
    if (line.empty()) continue;
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != kColumns)
      return std::unexpected(
          MakeError(fmt::format("line {}: {} columns, expected {}", line_number, f.size(), kColumns)));
    auto id = ParseSqlInteger(f[0]);
    auto integral = f[5].empty() ? std::optional<int64_t>(0) : ParseSqlInteger(f[5]);
    if (!id || !integral)
      return std::unexpected(MakeError(fmt::format("line {}: id or integral is not an integer", line_number)));
    members.push_back(DemoMember{*id, f[1], f[2], f[3], f[4].empty() ? "0" : f[4], *integral});
  }
  return members;
}

Result<std::vector<DemoMember>> ReadDemoMembers(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(WrapError("reading the member list: ", text.error()));
  auto members = ParseDemoMembers(*text);
  if (!members) return std::unexpected(WrapError(path + ": ", members.error()));
  // An empty list is an error here, though ParseDemoMembers accepts it.
  if (members->empty()) return std::unexpected(MakeError(path + ": no members"));
  return members;
}

}  // namespace tidewell
