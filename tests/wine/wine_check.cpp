/*
 * Runs the cases that WINE_CASE registered before wmain starts and gives them their helpers for
 * text, files and folders. wmain first looks for the two child-process modes, then takes its
 * arguments as group names and calls the body of each matching case. A check reports through
 * WineCheck, which prints the failure and raises a counter; wmain clears that counter before a
 * body and reads it afterwards for the verdict. The exit code is 0 when at least one case ran and
 * none failed.
 */
#include "wine_check.h"

#include <algorithm>
#include <cstdio>

namespace tidewell {

namespace {

// Failed checks of the case now running. It is a plain int without a lock, so checks belong on the
// thread that runs the case.
int case_failures = 0;

}  // namespace

// The list is a local static because registrations run during static initialisation, in no fixed
// order across source files. The first call builds it, whichever file that comes from.
std::vector<WineCase>& WineCases() {
  static std::vector<WineCase> cases;
  return cases;
}

bool WineCheck(bool ok, std::string_view what, const char* file, int line) {
  if (ok) return true;
  ++case_failures;
  std::string_view name(file);
  // Cuts the folders off for a short report and accepts both separators: "tests/wine/a.cpp" prints
  // as "a.cpp".
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::printf("    %.*s:%d: check failed: %.*s\n", static_cast<int>(name.size()), name.data(), line,
              static_cast<int>(what.size()), what.data());
  // Flushed at once so the line is not lost in the buffer if the case crashes later.
  std::fflush(stdout);
  return false;
}

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call measures and the second converts. With an explicit length no terminator is
  // counted, and a length of 0 is an error to the API, hence the early return for empty text.
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Describe(const std::wstring& text) { return "L\"" + Narrow(text) + "\""; }

std::wstring ThisExecutable() {
  wchar_t buffer[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return std::wstring(buffer, length);
}

std::wstring TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  // The path ends in a backslash, so callers append a name to it directly.
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  return std::wstring(buffer, length);
}

// True for folders as well as files.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that cannot be opened reads as empty text, the same as an empty file. Sharing for writing
// lets it open a file that another handle still writes to.
std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Continues behind each hit, so "aa" counts twice in "aaaa". `part` must not be empty, or the
  // search would never advance.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as a failure too; what was written by then stays in the file.
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::vector<std::wstring> Entries(const std::wstring& folder, EntryKind kind) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A missing folder gives the same empty list as an empty one.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (name != L"." && name != L".." && (kind == EntryKind::kAll || !directory)) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search promises no order of names, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Empties the folder depth first, since RemoveDirectoryW takes only empty folders. A folder that
// does not exist is left at that, without an error.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(entry);
      } else {
        // DeleteFileW refuses read-only files, so the attribute goes first.
        SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(entry.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

std::string FreshUtf8Folder(std::string_view name) {
  const std::wstring wide = TemporaryDirectory() + Widen(name);
  RemoveTree(wide);
  CreateDirectoryW(wide.c_str(), nullptr);
  std::string path = Narrow(wide);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

namespace {

int RunFakeInstaller() {
  std::wstring marker = TemporaryDirectory() + kFakeInstallerMarker;
  // The marker is made before the possible sleep, so a test can see that a hanging installer was
  // started.
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // With no buffer the call returns the size the value needs, and 0 when the variable is not set.
  if (GetEnvironmentVariableW(kFakeInstallerHangVariable, nullptr, 0) > 0) Sleep(3600 * 1000);
  return kFakeInstallerExitCode;
}

}  // namespace

}  // namespace tidewell

// usage: wine_tests.exe [GROUP...]   (no group: every case)
int wmain(int argc, wchar_t** argv) {
  using namespace tidewell;
  // Both child modes are tested before the arguments are read as groups.
  if (argc == 3 && std::wstring_view(argv[1]) == L"/silent" && std::wstring_view(argv[2]) == L"/install") {
    return RunFakeInstaller();
  }
  if (argc == 4 && std::wstring_view(argv[1]) == L"/crash") return RunCrashingChild(argv[2], argv[3]);
  std::vector<std::string> groups;
  for (int i = 1; i < argc; ++i) groups.push_back(Narrow(argv[i]));

  int ran = 0;
  int failed = 0;
  for (const auto& c : WineCases()) {
    if (!groups.empty() && std::find(groups.begin(), groups.end(), c.group) == groups.end()) continue;
    std::printf("[ RUN      ] %s.%s\n", c.group.c_str(), c.name.c_str());
    std::fflush(stdout);
    case_failures = 0;
    DWORD start = GetTickCount();
    c.body();
    // Unsigned subtraction stays right when the tick count wraps between the two readings.
    DWORD elapsed = GetTickCount() - start;
    ++ran;
    if (case_failures == 0) {
      std::printf("[       OK ] %s.%s (%lu ms)\n", c.group.c_str(), c.name.c_str(), elapsed);
    } else {
      ++failed;
      std::printf("[  FAILED  ] %s.%s (%lu ms)\n", c.group.c_str(), c.name.c_str(), elapsed);
    }
    std::fflush(stdout);
  }
  std::printf("%d case(s) ran, %d failed\n", ran, failed);
  // A mistyped group name must not pass for success.
  if (ran == 0) {
    std::printf("no case matched\n");
    return 1;
  }
  return failed == 0 ? 0 : 1;
}
