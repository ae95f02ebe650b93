#include "common/platform/windows/windows_error.h"

#include <fmt/format.h>

#include "common/platform/windows/utf16.h"

std::string WindowsErrorText(DWORD code, HMODULE module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = ToUtf8(std::wstring_view(buffer, length));
    // Message tables end their texts with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  // HRESULTs read better in hexadecimal, as Windows documents them.
  std::string number = code >= 0x80000000u ? fmt::format("0x{:08X}", code) : fmt::format("{}", code);
  if (text.empty()) return "Windows error " + number;
  return fmt::format("{} ({})", text, number);
}

Error WindowsError(DWORD code, std::string_view operation, std::string_view path) {
  int errnum = EIO;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      errnum = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errnum = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errnum = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errnum = ENOSPC;
      break;
  }
  return Error{{}, fmt::format("{} {}: {}", operation, path, WindowsErrorText(code)), errnum, KindOfErrno(errnum)};
}
