#pragma once
// Text at the Win32 boundary: the system speaks UTF-16, the rest of the program UTF-8. Every
// path and message crosses here, so a folder named in Chinese reaches the system intact.

#include <string>
#include <string_view>

namespace tidewell {

std::wstring ToWide(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);

}  // namespace tidewell
