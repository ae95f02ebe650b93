/*
 * Builds command-line text by quoting the program and each argument with the same routine, joined
 * by single blanks.
 */
#include "common/platform/windows/command_line.h"

namespace tidewell {

std::wstring QuotedArgument(const std::wstring& argument) {
  // An empty argument still gets its quotes, since bare it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  // The C runtime's rules: backslashes are literal unless they precede a quote.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two for itself, one escaping the quote.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring QuotedCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line = QuotedArgument(program);
  for (const auto& argument : arguments) {
    line += L' ';
    line += QuotedArgument(argument);
  }
  return line;
}

}  // namespace tidewell
