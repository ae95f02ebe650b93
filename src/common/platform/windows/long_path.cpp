/*
 * Brings spellings of a folder to one text by chaining three steps: backslashes, long names, then
 * trimmed and lowered. Each step falls back to its input when Windows gives no answer, so callers
 * get a path rather than an error.
 */
#include "common/platform/windows/long_path.h"

#include <windows.h>

#include "common/platform/windows/utf16.h"

namespace tidewell {

std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = ToWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

std::wstring LongPath(const std::wstring& path) {
  const DWORD length = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return path;
  std::wstring long_form(length, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), long_form.data(), length);
  // The first call counts the terminating null, this one does not, so success is below length; a
  // larger answer means the path changed between the calls.
  if (written == 0 || written >= length) return path;
  long_form.resize(written);
  return long_form;
}

std::string FolderIdentity(const std::string& folder) {
  std::wstring path = LongPath(WindowsPath(folder));
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  if (!path.empty()) {
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.c_str(),
                                     static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr, 0);
    if (length > 0) {
      std::wstring lowered(static_cast<size_t>(length), L'\0');
      // Lowered into a second buffer, so a failure leaves path unlowered.
      if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.c_str(), static_cast<int>(path.size()),
                        lowered.data(), length, nullptr, nullptr, 0) == length)
        path = std::move(lowered);
    }
  }
  return ToUtf8(path);
}

}  // namespace tidewell
