#pragma once
#include <string>
#include <string_view>

// Text with white space (ASCII and the Unicode spaces, the ideographic one included) removed
// from both ends.
std::string TrimSpace(std::string_view s);

inline bool StartsWith(std::string_view s, std::string_view p) { return s.starts_with(p); }
