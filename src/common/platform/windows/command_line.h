#pragma once
// Command lines that a program's C runtime splits back into exactly the arguments given.

#include <string>
#include <vector>

namespace tidewell {

// One argument, quoted where it needs to be.
std::wstring QuotedArgument(const std::wstring& argument);

// `program` and `arguments`, each quoted where it needs to be, joined by blanks.
std::wstring QuotedCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace tidewell
