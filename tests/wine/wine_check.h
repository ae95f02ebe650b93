#pragma once
// A small test runner for the Windows test program (GoogleTest has no mingw build in
// Debian): cases grouped by subject, checks that report the expression and both values, one
// line per case with its verdict.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

struct WineCase {
  std::string group;
  std::string name;
  void (*body)();
};

std::vector<WineCase>& wineCases();

struct WineCaseRegistration {
  WineCaseRegistration(const char* group, const char* name, void (*body)()) {
    wineCases().push_back(WineCase{group, name, body});
  }
};

#define WINE_CASE(group, name)                                                          \
  static void group##_##name();                                                         \
  static WineCaseRegistration group##_##name##_registration(#group, #name, group##_##name); \
  static void group##_##name()

// Records a failure of the running case; returns `ok`.
bool wineCheck(bool ok, std::string_view what, const char* file, int line);

std::string describe(const std::wstring& text);
inline std::string describe(const std::string& text) { return "\"" + text + "\""; }
inline std::string describe(const char* text) { return describe(std::string(text)); }
inline std::string describe(const wchar_t* text) { return describe(std::wstring(text)); }
inline std::string describe(bool value) { return value ? "true" : "false"; }
template <typename T>
std::string describe(const T& value) {
  return fmt::format("{}", value);
}

template <typename A, typename B>
bool wineCheckEqual(const A& actual, const B& expected, const char* actualText, const char* expectedText,
                    const char* file, int line) {
  if (actual == expected) return true;
  return wineCheck(false,
                   fmt::format("{} == {}\n      actual:   {}\n      expected: {}", actualText, expectedText,
                               describe(actual), describe(expected)),
                   file, line);
}

#define CHECK(cond) wineCheck(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) wineCheckEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
// Stops the case when the check fails: what follows depends on it.
#define REQUIRE(cond) \
  if (!CHECK(cond)) return
#define REQUIRE_EQ(actual, expected) \
  if (!CHECK_EQ(actual, expected)) return

// Processes the calling thread's window messages until `done` answers true or `limit` ms
// have passed; returns the last answer of `done`.
template <typename F>
bool pumpUntil(F done, DWORD limitMs) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (GetTickCount() - start >= limitMs) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Helpers shared by the cases.
std::wstring executablePath();
std::wstring temporaryDirectory();
bool fileExists(const std::wstring& path);
std::string readFileBytes(const std::wstring& path);
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The program doubles as a stand-in installer: started with "/silent /install" it leaves
// this marker file behind and exits with FakeInstallerExitCode (after an hour when
// FakeInstallerHangVariable is set), so a test can tell whether and how it was started.
inline constexpr const wchar_t* FakeInstallerMarker = L"tidewell-fake-installer-ran.txt";
inline constexpr const wchar_t* FakeInstallerHangVariable = L"TIDEWELL_FAKE_INSTALLER_HANG";
inline constexpr int FakeInstallerExitCode = 3;
