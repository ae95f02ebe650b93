#pragma once
// Paths as Windows compares them: its own separators, and the long form of each name rather than
// an 8.3 short one, so that two spellings of one folder come out the same.

#include <string>

namespace tidewell {

// `path` (UTF-8, either separator) with Windows' backslashes.
std::wstring WindowsPath(const std::string& path);

// The long form of an existing path; the path as given when it has none or does not exist.
std::wstring LongPath(const std::wstring& path);

}  // namespace tidewell
