/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill a string of that
 * size. Empty input returns early because Windows treats a zero length as an error.
 */
#include "common/platform/windows/utf16.h"

#include <windows.h>

namespace tidewell {

std::wstring ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With an explicit length no terminator is needed or counted, and embedded nulls survive.
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace tidewell
