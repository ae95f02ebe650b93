// The WebView2 runtime check against the real registry, the Windows version as Wine reports
// it, and the installer path against a local HTTP server.

#include "local_http_server.h"
#include "program_run.h"
#include "scoped_log.h"
#include "wine_check.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/platform/windows/command_line.h"
#include "common/logger.h"
#include "desktop/platform/windows/installer_process.h"
#include "desktop/platform/windows/private_download.h"
#include "desktop/platform/windows/webview2_installer.h"
#include "desktop/platform/windows/webview2_registry.h"
#include "desktop/platform/windows/windows_version.h"

namespace tidewell {

namespace {

// Sleeps nothing; runs `on_sleep` on each wait and records it.
class SteppingSleeper final : public Sleeper {
 public:
  // Runs after the wait is recorded, between two checks of the code under test, so a case can
  // change the registry in mid-wait. Left empty, it is skipped.
  std::function<void()> on_sleep;
  // The lengths asked for, in order. No real time passes, so a case can allow minutes and still
  // finish at once.
  std::vector<std::chrono::milliseconds> waits;
  void SleepFor(std::chrono::milliseconds d) override {
    waits.push_back(d);
    if (on_sleep) on_sleep();
  }
};

// Brings the registry to "no runtime registered", the state each registry case starts from. The
// results are ignored because a key that is already absent is the wanted outcome. It changes the
// real registry of the prefix, so a genuine registration there is lost.
void ClearRuntimeRegistrations() {
  for (const auto& location : kWebView2RegistryLocations) {
    RegDeleteTreeW(location.root, location.key);
    RegDeleteKeyW(location.root, location.key);
  }
}

// Writes "pv" as REG_SZ, with its NUL, at location `index`.
bool WriteVersion(size_t index, const std::wstring& text) {
  // The index is not checked: callers pass one of the three location constants below.
  const auto& location = kWebView2RegistryLocations[index];
  HKEY key = nullptr;
  if (RegCreateKeyExW(location.root, location.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and counts the NUL: "120.0.2210.91" has 13 characters, so (13 + 1) * 2 =
  // 28.
  auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  bool ok = RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// These are positions in kWebView2RegistryLocations. If that table is reordered they must follow
// it, or the cases write to a different key than their names say.
constexpr size_t kWow64Location = 0;
constexpr size_t kMachineLocation = 1;
constexpr size_t kUserLocation = 2;

// Deletes the file at the end of the scope, whatever happens.
struct ScopedFile {
  std::wstring path;
  // A failed REQUIRE returns from the case at once, so a delete written at the end of the case
  // would be skipped; a destructor still runs. If the file is already gone, the delete merely
  // fails.
  ~ScopedFile() { DeleteFileW(path.c_str()); }
};

// The download folders now in the temporary directory.
std::vector<std::wstring> DownloadFolders() {
  std::vector<std::wstring> folders;
  for (const auto& name : Entries(TemporaryDirectory())) {
    if (name.starts_with(kDownloadFolderPrefix)) folders.push_back(name);
  }
  return folders;
}

// The whole file, read through `file` from its start.
std::string ReadThrough(HANDLE file) {
  std::string bytes;
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// What a file put in the installer's place would hold: nothing Windows could start.
constexpr std::string_view kSwappedIn = "not the checked program";

bool WriteSwappedIn(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, kSwappedIn.data(), static_cast<DWORD>(kSwappedIn.size()), &written, nullptr);
  CloseHandle(file);
  return true;
}

}  // namespace

WINE_CASE(windows_version, rtl_get_version_answers_what_the_prefix_is_set_to) {
  // The prefix is set to Windows 10 by the test session.
  WindowsVersion version = ReadWindowsVersion();
  REQUIRE(version.ok);
  CHECK_EQ(version.major, 10u);
  CHECK(version.build >= kWebView2MinimumBuild);
  // The expected text takes the build from the version just read, so the case does not depend on
  // which Windows 10 build the prefix reports.
  CHECK_EQ(WindowsVersionString(), fmt::format("Windows 10 (Build {})", version.build));
  CHECK(IsWebView2SupportedOs());
}

WINE_CASE(windows_version, support_decision_and_version_text) {
  struct Case {
    WindowsVersion version;
    bool supported;
    const char* text;
  };
  const Case cases[] = {
      {{10, 17763, true}, true, "Windows 10 (Build 17763)"}, {{10, 17134, true}, false, "Windows 10 (Build 17134)"},
      {{10, 22631, true}, true, "Windows 10 (Build 22631)"}, {{6, 9600, true}, false, "Windows 6 (Build 9600)"},
      {{11, 100, true}, false, "Windows 11 (Build 100)"},    {{0, 0, false}, false, "未知版本"},
  };
  for (const auto& c : cases) {
    CHECK_EQ(IsWebView2SupportedOs(c.version), c.supported);
    CHECK_EQ(WindowsVersionString(c.version), std::string(c.text));
  }
}

WINE_CASE(webview2_registry, pv_values_decide_installed) {
  struct Case {
    const char* name;
    // Pairs of location index and "pv" text, written before the check. Locations that are not
    // listed stay unregistered.
    std::vector<std::pair<size_t, std::wstring>> values;
    bool installed;
  };
  const std::wstring too_long(100, L'1');  // 202 bytes with its NUL: more than the buffer holds
  const std::vector<Case> cases = {
      {"nothing registered", {}, false},
      {"0.0.0.0 everywhere",
       {{kWow64Location, L"0.0.0.0"}, {kMachineLocation, L"0.0.0.0"}, {kUserLocation, L"0.0.0.0"}},
       false},
      {"only under HKCU", {{kUserLocation, L"120.0.2210.91"}}, true},
      {"padded with blanks", {{kUserLocation, L"  120.0.2210.91 \t"}}, true},
      {"blank only", {{kUserLocation, L"   "}}, false},
      {"empty", {{kUserLocation, L""}}, false},
      {"longer than the buffer", {{kUserLocation, too_long}}, false},
      {"only the WOW6432Node path", {{kWow64Location, L"119.0.2151.58"}}, true},
      {"unusable first, usable last",
       {{kWow64Location, L"0.0.0.0"}, {kMachineLocation, L" "}, {kUserLocation, L"121.0.2277.83"}},
       true},
  };
  for (const auto& c : cases) {
    // Without this, a usable version left by an earlier row would make a later row count as
    // installed.
    ClearRuntimeRegistrations();
    for (const auto& [index, text] : c.values) REQUIRE(WriteVersion(index, text));
    // The row's name goes into both strings so that a failed comparison prints which row it was.
    CHECK_EQ(fmt::format("{}: {}", c.name, IsWebView2Installed()), fmt::format("{}: {}", c.name, c.installed));
  }

  // A key without a "pv" value counts as missing.
  ClearRuntimeRegistrations();
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kWebView2RegistryLocations[kUserLocation].key, 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  // The 4 bytes are "x" and its NUL, two bytes each. The key then exists and holds a value, just
  // not the one looked for.
  RegSetValueExW(key, L"name", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
  RegCloseKey(key);
  CHECK(!IsWebView2Installed());

  // Leaves no registration behind for the cases that run after this one.
  ClearRuntimeRegistrations();
}

WINE_CASE(webview2_registry, wait_sees_a_runtime_installed_meanwhile) {
  ClearRuntimeRegistrations();
  SteppingSleeper sleeper;
  // With a limit of zero the answer comes without a single wait.
  CHECK(!WaitForWebView2Installed(std::chrono::milliseconds(0), sleeper));
  CHECK(sleeper.waits.empty());

  // Someone else installs the runtime during the first wait: the next check sees it.
  sleeper.on_sleep = [] { WriteVersion(kUserLocation, L"120.0.2210.91"); };
  // The limit of five minutes is not used up: the first check finds nothing, one wait of 2000 ms
  // is recorded, its hook writes the version, and the second check succeeds.
  CHECK(WaitForWebView2Installed(std::chrono::minutes(5), sleeper));
  REQUIRE_EQ(sleeper.waits.size(), size_t{1});
  CHECK(sleeper.waits[0] == std::chrono::milliseconds(2000));
  ClearRuntimeRegistrations();
}

WINE_CASE(webview2_installer, unsigned_download_is_refused_deleted_and_never_started) {
  ClearRuntimeRegistrations();
  const std::string program = ReadFileBytes(ThisExecutable());
  REQUIRE(!program.empty());
  LocalHttpServer server({
      {"/fwlink", {302, {}, "/bootstrapper.exe"}},
      {"/bootstrapper.exe", {200, program, {}}},
  });
  REQUIRE(server.Listening());
  const std::wstring marker = TemporaryDirectory() + kFakeInstallerMarker;
  DeleteFileW(marker.c_str());

  const std::vector<std::wstring> folders_before = DownloadFolders();

  WebView2InstallSettings settings;
  settings.bootstrapper_url = server.Url("/fwlink");
  ScopedLog log;
  settings.logger = log.logger;
  SteppingSleeper sleeper;

  ViewRuntimeVerdict verdict = CanUseEmbeddedWebView(settings, sleeper);
  CHECK(!verdict.usable);
  CHECK(verdict.reason.starts_with("WebView2 未安装，静默自动安装失败：安装包未通过 Microsoft 数字签名校验，已删除: "));

  // Both the redirect and its target were fetched: the file was downloaded in full.
  std::vector<std::string> expected_paths{"/fwlink", "/bootstrapper.exe"};
  CHECK(server.RequestedPaths() == expected_paths);
  // Its folder in %TEMP% is gone with it.
  CHECK(DownloadFolders() == folders_before);
  CHECK(!FileExists(marker));
  CHECK(sleeper.waits.empty());

  std::string lines = log.Text();
  std::string version = WindowsVersionString();
  CHECK(lines.find("系统支持 WebView2 但未安装，将自动静默安装") != std::string::npos);
  CHECK(lines.find("未检测到 WebView2，开始静默下载并安装（" + version + "）...") != std::string::npos);
  CHECK(lines.find(fmt::format("WebView2 安装包下载完成（{} 字节），正在静默安装...", program.size())) !=
        std::string::npos);
  CHECK(lines.find("等待 WebView2 安装生效") == std::string::npos);
}

WINE_CASE(webview2_installer, download_failures_leave_no_file) {
  ClearRuntimeRegistrations();
  LocalHttpServer server({
      {"/empty", {200, {}, {}}},
      {"/file", {200, "MZ not really a program", {}}},
  });
  REQUIRE(server.Listening());
  const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(ClosedLocalPort()) + L"/x";
  struct Case {
    std::wstring url;
    std::wstring download_folder;
    std::string message;  // the whole message, or its start when `prefix_only`
    bool prefix_only;
    ErrorKind kind;
  };
  ScratchFolder downloads(L"tidewell-wine-downloads");
  const std::wstring there = downloads.Path();
  const std::vector<Case> cases = {
      {server.Url("/missing"), there, "下载 WebView2 安装包失败: HTTP 404", false, ErrorKind::kFailed},
      {server.Url("/empty"), there, "下载的安装包为空", false, ErrorKind::kFailed},
      {refused, there, "下载 WebView2 安装包失败: 无法连接到服务器 (12029)", false, ErrorKind::kUnavailable},
      {server.Url("/file"), there + L"\\no-such-directory", "创建临时文件失败: ", true, ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    WebView2InstallSettings settings;
    settings.bootstrapper_url = c.url;
    settings.download_folder = c.download_folder;
    SteppingSleeper sleeper;
    auto result = EnsureWebView2Installed(settings, sleeper);
    REQUIRE(!result);
    std::string message = result.error().Message();
    if (c.prefix_only) {
      CHECK_EQ(message.substr(0, c.message.size()), c.message);
      CHECK(message.size() > c.message.size());  // the cause follows
    } else {
      CHECK_EQ(message, c.message);
    }
    CHECK(message.find("Windows error") == std::string::npos);
    CHECK(result.error().kind == c.kind);
    // Neither a file nor its folder stays behind.
    CHECK(Entries(there).empty());
  }
}

// Between the check and the start, another program of the same user tries every way to put
// something else where the checked installer is: write over it, replace it, rename or delete it,
// rename its folder away. Each is refused, and the file started is the one checked (this
// program, which leaves its marker; a file put in its place could not be started).
WINE_CASE(webview2_installer, checked_installer_cannot_be_swapped_before_it_starts) {
  ClearRuntimeRegistrations();
  const std::string program = ReadFileBytes(ThisExecutable());
  REQUIRE(!program.empty());
  LocalHttpServer server({{"/bootstrapper.exe", {200, program, {}}}});
  REQUIRE(server.Listening());
  const std::wstring marker = TemporaryDirectory() + kFakeInstallerMarker;
  DeleteFileW(marker.c_str());
  ScopedFile cleanup{marker};
  ScratchFolder elsewhere(L"tidewell-wine-swap");
  const std::wstring replacement = elsewhere.File(L"replacement.exe");

  WebView2InstallSettings settings;
  settings.bootstrapper_url = server.Url("/bootstrapper.exe");
  std::wstring checked_path;
  settings.trust_check = [&](HANDLE file, const std::wstring& path) -> Result<> {
    checked_path = path;
    CHECK(ReadThrough(file) == program);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));

    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD write_error = GetLastError();
    CHECK(writer == INVALID_HANDLE_VALUE);
    CHECK_EQ(write_error, DWORD{ERROR_SHARING_VIOLATION});
    if (writer != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(writer, kSwappedIn.data(), static_cast<DWORD>(kSwappedIn.size()), &written, nullptr);
      SetEndOfFile(writer);
      CloseHandle(writer);
    }

    if (!CHECK(WriteSwappedIn(replacement))) return std::unexpected(MakeError("no file to swap in"));
    CHECK(!MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    if (!CHECK(!MoveFileExW(path.c_str(), elsewhere.File(L"moved.exe").c_str(), 0))) WriteSwappedIn(path);
    if (!CHECK(!DeleteFileW(path.c_str()))) WriteSwappedIn(path);
    if (!CHECK(!MoveFileExW(folder.c_str(), (folder + L"-moved").c_str(), 0))) {
      CreateDirectoryW(folder.c_str(), nullptr);
      WriteSwappedIn(path);
    }
    return {};
  };
  // The installer's effect, seen at the first wait for the runtime.
  SteppingSleeper sleeper;
  sleeper.on_sleep = [] { WriteVersion(kUserLocation, L"120.0.2210.91"); };

  auto installed = EnsureWebView2Installed(settings, sleeper);
  CHECK_EQ(installed ? std::string() : installed.error().Message(), std::string());
  CHECK(FileExists(marker));

  // The file sat in a folder of its own in %TEMP%, named at random, and both are gone.
  const size_t slash = checked_path.find_last_of(L'\\');
  REQUIRE(slash != std::wstring::npos);
  const std::wstring folder = checked_path.substr(0, slash);
  CHECK_EQ(checked_path.substr(slash + 1), std::wstring(kBootstrapperFileName));
  CHECK(folder.starts_with(TemporaryDirectory() + kDownloadFolderPrefix));
  CHECK_EQ(folder.size(), TemporaryDirectory().size() + std::wstring_view(kDownloadFolderPrefix).size() + 16);
  CHECK(!FileExists(checked_path));
  CHECK(!FileExists(folder));
  ClearRuntimeRegistrations();
}

WINE_CASE(webview2_installer, installer_runs_hidden_with_its_arguments_and_is_killed_after_the_limit) {
  const std::wstring marker = TemporaryDirectory() + kFakeInstallerMarker;
  // A copy of this program stands in for the bootstrapper.
  const std::wstring installer = TemporaryDirectory() + L"tidewell-wine-installer.exe";
  // The last argument, FALSE, lets the copy replace one left by an earlier run.
  REQUIRE(CopyFileW(ThisExecutable().c_str(), installer.c_str(), FALSE));
  ScopedFile cleanup{installer};

  DeleteFileW(marker.c_str());
  auto finished = RunInstaller(installer, {L"/silent", L"/install"}, std::chrono::seconds(30));
  REQUIRE(finished.has_value());
  CHECK(finished->end == InstallerEnd::kExited);
  // A non-zero exit code is not an error of RunInstaller itself: the call returns a value, and the
  // code is reported in its failure field, here as "exit status 3".
  REQUIRE(finished->failure.has_value());
  CHECK_EQ(finished->failure->Message(), fmt::format("exit status {}", kFakeInstallerExitCode));
  CHECK(FileExists(marker));

  // Removed again so that the marker found after the second run can only come from that run.
  DeleteFileW(marker.c_str());
  // The installer process inherits this variable and then sleeps for an hour, far beyond the 1500
  // ms allowed. It is removed right after the run, or later copies would hang as well.
  SetEnvironmentVariableW(kFakeInstallerHangVariable, L"1");
  auto killed = RunInstaller(installer, {L"/silent", L"/install"}, std::chrono::milliseconds(1500));
  SetEnvironmentVariableW(kFakeInstallerHangVariable, nullptr);
  REQUIRE(killed.has_value());
  CHECK(killed->end == InstallerEnd::kTimedOut);
  CHECK(FileExists(marker));  // it did run, and hung
  // Killed and gone: its file can be deleted at once.
  CHECK(DeleteFileW(installer.c_str()));
  DeleteFileW(marker.c_str());

  // A program that cannot be started gives an error in place of a result, unlike one that ran and
  // failed.
  auto missing = RunInstaller(TemporaryDirectory() + L"no-such-installer.exe", {L"/silent"}, std::chrono::seconds(5));
  CHECK(!missing.has_value());
}

WINE_CASE(webview2_installer, command_line_quoting) {
  CHECK_EQ(QuotedCommandLine(L"C:\\Temp\\a.exe", {L"/silent", L"/install"}),
           std::wstring(L"C:\\Temp\\a.exe /silent /install"));
  CHECK_EQ(QuotedCommandLine(L"C:\\My Temp\\a.exe", {L"a b", L"", L"q\"x", L"end\\"}),
           std::wstring(L"\"C:\\My Temp\\a.exe\" \"a b\" \"\" \"q\\\"x\" end\\"));
  CHECK_EQ(QuotedCommandLine(L"p", {L"tail \\"}), std::wstring(L"p \"tail \\\\\""));
}

}  // namespace tidewell
