// The Run value, written through the real registry functions and read back.

#include "setup/platform/windows/run_command_line.h"
#include "setup/run_at_startup.h"
#include "wine_check.h"

namespace tidewell {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The data is kept as raw bytes, so that a comparison covers the encoding, the terminating NUL and
// the exact length.
struct RunValue {
  LSTATUS status = ERROR_FILE_NOT_FOUND;
  DWORD type = 0;
  std::string bytes;
};

// The status comes from whichever call failed, so a missing key and a missing value both read as
// ERROR_FILE_NOT_FOUND.
RunValue ReadRunValue() {
  RunValue value;
  HKEY key = nullptr;
  if ((value.status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key)) != ERROR_SUCCESS) {
    return value;
  }
  char buffer[8192];
  DWORD size = sizeof buffer;
  value.status = RegQueryValueExW(key, L"Tidewell", nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &size);
  if (value.status == ERROR_SUCCESS) value.bytes.assign(buffer, size);
  RegCloseKey(key);
  return value;
}

int ValuesNamedTidewell() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  int count = 0;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew each round: RegEnumValueW takes the buffer's room here and overwrites it with the
    // name's length, without the NUL.
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring_view(name, length) == L"Tidewell") ++count;
  }
  RegCloseKey(key);
  return count;
}

bool RunKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

WINE_CASE(run_at_startup, missing_run_key_is_neither_created_nor_written_and_says_so) {
  // The results are ignored because the key may already be missing; the REQUIRE below settles that
  // it is gone.
  RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kRunKey);
  REQUIRE(!RunKeyExists());
  auto written = SetRunAtStartup(true);
  REQUIRE(!written.has_value());
  CHECK(written.error().Message().starts_with("打开注册表 Run 键失败: "));
  CHECK(!RunKeyExists());
}

WINE_CASE(run_at_startup, value_written_read_back_exactly_and_deleted) {
  HKEY created = nullptr;
  // Opens the key or creates it, so this case does not depend on whether the one that deletes the
  // key ran before.
  REQUIRE_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
             ERROR_SUCCESS);
  RegDeleteValueW(created, L"Tidewell");
  RegCloseKey(created);

  // Switching off with no value there changes nothing and is no failure.
  CHECK(SetRunAtStartup(false).has_value());
  // The key exists at this point, so this status means the value itself is missing.
  CHECK_EQ(ReadRunValue().status, ERROR_FILE_NOT_FOUND);

  CHECK(SetRunAtStartup(true).has_value());
  RunValue written = ReadRunValue();
  REQUIRE_EQ(written.status, ERROR_SUCCESS);
  // REG_SZ is stored as literal text; REG_EXPAND_SZ would mark %NAME% parts for expansion.
  CHECK_EQ(written.type, static_cast<DWORD>(REG_SZ));

  // The command line in full, put together here from the executable's own path.
  std::wstring exe = ThisExecutable();
  std::wstring directory = exe.substr(0, exe.find_last_of(L'\\'));
  // For C:\t\a.exe this gives cmd /c "cd /d "C:\t" && start "" "C:\t\a.exe"". The empty pair of
  // quotes is the window title: start would otherwise take the quoted program path as the title.
  std::wstring expected = L"cmd /c \"cd /d \"" + directory + L"\" && start \"\" \"" + exe + L"\"\"";
  CHECK_EQ(expected, Widen(WindowsRunCommandLine(Narrow(exe))));
  // UTF-16LE with its terminating NUL, and exactly (units + 1) * 2 bytes long.
  std::string expected_bytes(reinterpret_cast<const char*>(expected.c_str()), (expected.size() + 1) * 2);
  CHECK_EQ(written.bytes.size(), expected_bytes.size());
  CHECK(written.bytes == expected_bytes);

  // A second registration replaces the value; there is still exactly one.
  CHECK(SetRunAtStartup(true).has_value());
  CHECK_EQ(ValuesNamedTidewell(), 1);
  CHECK(ReadRunValue().bytes == expected_bytes);

  // Now there is a value to delete, unlike in the first switch-off, and the case leaves no
  // Tidewell value behind.
  CHECK(SetRunAtStartup(false).has_value());
  CHECK_EQ(ReadRunValue().status, ERROR_FILE_NOT_FOUND);
  CHECK_EQ(ValuesNamedTidewell(), 0);
}

}  // namespace tidewell
