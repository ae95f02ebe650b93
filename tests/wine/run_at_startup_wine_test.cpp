// The Run value, written through the real registry functions and read back.

#include "setup/run_at_startup.h"
#include "wine_check.h"

namespace {

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunValue {
  LSTATUS status = ERROR_FILE_NOT_FOUND;
  DWORD type = 0;
  std::string bytes;
};

RunValue readRunValue() {
  RunValue value;
  HKEY key = nullptr;
  if ((value.status = RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &key)) != ERROR_SUCCESS) {
    return value;
  }
  char buffer[8192];
  DWORD size = sizeof buffer;
  value.status = RegQueryValueExW(key, L"Tidewell", nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &size);
  if (value.status == ERROR_SUCCESS) value.bytes.assign(buffer, size);
  RegCloseKey(key);
  return value;
}

int valuesNamedTidewell() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  int count = 0;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring_view(name, length) == L"Tidewell") ++count;
  }
  RegCloseKey(key);
  return count;
}

bool runKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

WINE_CASE(run_at_startup, missing_run_key_is_neither_created_nor_written_and_says_so) {
  RegDeleteTreeW(HKEY_CURRENT_USER, runKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, runKey);
  REQUIRE(!runKeyExists());
  auto written = setRunAtStartup(true);
  REQUIRE(!written.has_value());
  CHECK(written.error().message().starts_with("打开注册表 Run 键失败: "));
  CHECK(!runKeyExists());
}

WINE_CASE(run_at_startup, value_written_read_back_exactly_and_deleted) {
  HKEY created = nullptr;
  REQUIRE_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
             ERROR_SUCCESS);
  RegDeleteValueW(created, L"Tidewell");
  RegCloseKey(created);

  // Switching off with no value there changes nothing and is no failure.
  CHECK(setRunAtStartup(false).has_value());
  CHECK_EQ(readRunValue().status, ERROR_FILE_NOT_FOUND);

  CHECK(setRunAtStartup(true).has_value());
  RunValue written = readRunValue();
  REQUIRE_EQ(written.status, ERROR_SUCCESS);
  CHECK_EQ(written.type, static_cast<DWORD>(REG_SZ));

  // The command line in full, put together here from the executable's own path.
  std::wstring exe = executablePath();
  std::wstring directory = exe.substr(0, exe.find_last_of(L'\\'));
  std::wstring expected = L"cmd /c \"cd /d \"" + directory + L"\" && start \"\" \"" + exe + L"\"\"";
  CHECK_EQ(expected, widen(WindowsRunCommandLine(narrow(exe))));
  // UTF-16LE with its terminating NUL, and exactly (units + 1) * 2 bytes long.
  std::string expectedBytes(reinterpret_cast<const char*>(expected.c_str()), (expected.size() + 1) * 2);
  CHECK_EQ(written.bytes.size(), expectedBytes.size());
  CHECK(written.bytes == expectedBytes);

  // A second registration replaces the value; there is still exactly one.
  CHECK(setRunAtStartup(true).has_value());
  CHECK_EQ(valuesNamedTidewell(), 1);
  CHECK(readRunValue().bytes == expectedBytes);

  CHECK(setRunAtStartup(false).has_value());
  CHECK_EQ(readRunValue().status, ERROR_FILE_NOT_FOUND);
  CHECK_EQ(valuesNamedTidewell(), 0);
}
