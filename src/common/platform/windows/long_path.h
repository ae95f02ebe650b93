#pragma once
// Paths as Windows compares them: its own separators, and the long form of each name rather than
// an 8.3 short one, so that two spellings of one folder come out the same.

#include <string>

namespace tidewell {

// `path` (UTF-8, either separator) with Windows' backslashes.
std::wstring WindowsPath(const std::string& path);

// The long form of an existing path; the path as given when it has none or does not exist.
std::wstring LongPath(const std::wstring& path);

// The folder as Windows compares paths, as UTF-8: its separators, the long form of each name,
// every letter lowered (Windows ignores case beyond ASCII's too), no separator at the end. Two
// spellings of one folder give the same text, so it can name what belongs to the folder.
std::string FolderIdentity(const std::string& folder);

}  // namespace tidewell
