/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable UTF-8 text.
 * Both conversions call the API twice, first for the length and then for the data; empty input and
 * a failed length call give an empty string.
 */
#include "desktop/platform/windows/win_text.h"

#include <fmt/format.h>

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                  nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::string windowsErrorText(DWORD code, HMODULE module) {
  // IGNORE_INSERTS is needed because messages may hold placeholders such as %1 and no arguments
  // are passed.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in the pointer, hence the
  // cast; LocalFree releases it below.
  DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = toUtf8(std::wstring_view(buffer, length));
    // Message tables end their texts with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  // HRESULTs read better in hexadecimal, as Windows documents them.
  std::string number = code >= 0x80000000u ? fmt::format("0x{:08X}", code) : fmt::format("{}", code);
  if (text.empty()) return "Windows error " + number;
  // Code 5 with the English text "Access is denied." gives "Access is denied (5)".
  return fmt::format("{} ({})", text, number);
}
