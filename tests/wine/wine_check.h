#pragma once
// A small test runner for the Windows test program (GoogleTest has no mingw build in
// Debian): cases grouped by subject, checks that report the expression and both values, one
// line per case with its verdict.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tidewell {

struct WineCase {
  std::string group;
  std::string name;
  void (*body)();
};

std::vector<WineCase>& WineCases();

struct WineCaseRegistration {
  WineCaseRegistration(const char* group, const char* name, void (*body)()) {
    WineCases().push_back(WineCase{group, name, body});
  }
};

#define WINE_CASE(group, name)                                                                          \
  static void group##_##name();                                                                         \
  static ::tidewell::WineCaseRegistration group##_##name##_registration(#group, #name, group##_##name); \
  static void group##_##name()

// Records a failure of the running case; returns `ok`.
bool WineCheck(bool ok, std::string_view what, const char* file, int line);

std::string Describe(const std::wstring& text);
inline std::string Describe(const std::string& text) { return "\"" + text + "\""; }
inline std::string Describe(const char* text) { return Describe(std::string(text)); }
inline std::string Describe(const wchar_t* text) { return Describe(std::wstring(text)); }
inline std::string Describe(bool value) { return value ? "true" : "false"; }
template <typename T>
std::string Describe(const T& value) {
  return fmt::format("{}", value);
}

template <typename A, typename B>
bool WineCheckEqual(const A& actual, const B& expected, const char* actual_text, const char* expected_text,
                    const char* file, int line) {
  if (actual == expected) return true;
  return WineCheck(false,
                   fmt::format("{} == {}\n      actual:   {}\n      expected: {}", actual_text, expected_text,
                               Describe(actual), Describe(expected)),
                   file, line);
}

#define CHECK(cond) ::tidewell::WineCheck(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) \
  ::tidewell::WineCheckEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
// Stops the case when the check fails: what follows depends on it.
#define REQUIRE(cond) \
  if (!CHECK(cond)) return
#define REQUIRE_EQ(actual, expected) \
  if (!CHECK_EQ(actual, expected)) return

// Processes the calling thread's window messages until `done` answers true or `limit` ms
// have passed; returns the last answer of `done`.
template <typename F>
bool PumpUntil(F done, DWORD limit_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (GetTickCount() - start >= limit_ms) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Helpers shared by the cases.
std::wstring ThisExecutable();
std::wstring TemporaryDirectory();
bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
// Writes `bytes` as the whole file; false when it could not be written whole.
bool WriteFileBytes(const std::wstring& path, std::string_view bytes);
// The names in `folder`, sorted, "." and ".." left out; with kFiles, its files alone.
enum class EntryKind { kAll, kFiles };
std::vector<std::wstring> Entries(const std::wstring& folder, EntryKind kind = EntryKind::kAll);
// Removes `folder` with all it holds, read-only files too.
void RemoveTree(const std::wstring& folder);
// A fresh empty folder `name` under the temporary directory, as UTF-8 with "/" separators, the
// way the program builds its paths from ExecutablePath; whatever an earlier run left in it goes
// first.
std::string FreshUtf8Folder(std::string_view name);
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// How often `part` stands in `text`, the places not overlapping.
size_t CountOf(const std::string& text, const std::string& part);

// The program doubles as a stand-in installer: started with "/silent /install" it leaves
// this marker file behind and exits with kFakeInstallerExitCode (after an hour when
// kFakeInstallerHangVariable is set), so a test can tell whether and how it was started.
inline constexpr const wchar_t* kFakeInstallerMarker = L"tidewell-fake-installer-ran.txt";
inline constexpr const wchar_t* kFakeInstallerHangVariable = L"TIDEWELL_FAKE_INSTALLER_HANG";
inline constexpr int kFakeInstallerExitCode = 3;

// Started as "/crash FOLDER HOW", the program installs the crash handler for FOLDER and
// crashes HOW ("fault", "throw" or "abort"), for the crash dump cases.
int RunCrashingChild(const std::wstring& folder, const std::wstring& how);

}  // namespace tidewell
