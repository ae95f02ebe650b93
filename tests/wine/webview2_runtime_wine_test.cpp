// The WebView2 runtime check against the real registry, the Windows version as Wine reports
// it, and the installer path against a local HTTP server.

#include "local_http_server.h"
#include "scoped_log.h"
#include "wine_check.h"

#include <optional>

#include "config/logger.h"
#include "desktop/platform/windows/installer_process.h"
#include "desktop/platform/windows/webview2_installer.h"
#include "desktop/platform/windows/webview2_registry.h"
#include "desktop/platform/windows/windows_version.h"

namespace {

// Sleeps nothing; runs `onSleep` on each wait and records it.
class SteppingSleeper final : public Sleeper {
 public:
  std::function<void()> onSleep;
  std::vector<std::chrono::milliseconds> waits;
  void sleepFor(std::chrono::milliseconds d) override {
    waits.push_back(d);
    if (onSleep) onSleep();
  }
};

void clearRuntimeRegistrations() {
  for (const auto& location : WebView2RegistryLocations) {
    RegDeleteTreeW(location.root, location.key);
    RegDeleteKeyW(location.root, location.key);
  }
}

// Writes "pv" as REG_SZ, with its NUL, at location `index`.
bool writeVersion(size_t index, const std::wstring& text) {
  const auto& location = WebView2RegistryLocations[index];
  HKEY key = nullptr;
  if (RegCreateKeyExW(location.root, location.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  bool ok = RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

constexpr size_t wow64Location = 0;
constexpr size_t machineLocation = 1;
constexpr size_t userLocation = 2;

// Deletes the file at the end of the scope, whatever happens.
struct ScopedFile {
  std::wstring path;
  ~ScopedFile() { DeleteFileW(path.c_str()); }
};

}  // namespace

WINE_CASE(windows_version, rtl_get_version_answers_what_the_prefix_is_set_to) {
  // The prefix is set to Windows 10 by the test session.
  WindowsVersion version = readWindowsVersion();
  REQUIRE(version.ok);
  CHECK_EQ(version.major, 10u);
  CHECK(version.build >= WebView2MinimumBuild);
  CHECK_EQ(windowsVersionString(), fmt::format("Windows 10 (Build {})", version.build));
  CHECK(isWebView2SupportedOS());
}

WINE_CASE(windows_version, support_decision_and_version_text) {
  struct Case {
    WindowsVersion version;
    bool supported;
    const char* text;
  };
  const Case cases[] = {
      {{10, 17763, true}, true, "Windows 10 (Build 17763)"},
      {{10, 17134, true}, false, "Windows 10 (Build 17134)"},
      {{10, 22631, true}, true, "Windows 10 (Build 22631)"},
      {{6, 9600, true}, false, "Windows 6 (Build 9600)"},
      {{11, 100, true}, false, "Windows 11 (Build 100)"},
      {{0, 0, false}, false, "未知版本"},
  };
  for (const auto& c : cases) {
    CHECK_EQ(isWebView2SupportedOS(c.version), c.supported);
    CHECK_EQ(windowsVersionString(c.version), std::string(c.text));
  }
}

WINE_CASE(webview2_registry, pv_values_decide_installed) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::wstring>> values;
    bool installed;
  };
  const std::wstring tooLong(100, L'1');  // 202 bytes with its NUL: more than the buffer holds
  const std::vector<Case> cases = {
      {"nothing registered", {}, false},
      {"0.0.0.0 everywhere",
       {{wow64Location, L"0.0.0.0"}, {machineLocation, L"0.0.0.0"}, {userLocation, L"0.0.0.0"}},
       false},
      {"only under HKCU", {{userLocation, L"120.0.2210.91"}}, true},
      {"padded with blanks", {{userLocation, L"  120.0.2210.91 \t"}}, true},
      {"blank only", {{userLocation, L"   "}}, false},
      {"empty", {{userLocation, L""}}, false},
      {"longer than the buffer", {{userLocation, tooLong}}, false},
      {"only the WOW6432Node path", {{wow64Location, L"119.0.2151.58"}}, true},
      {"unusable first, usable last",
       {{wow64Location, L"0.0.0.0"}, {machineLocation, L" "}, {userLocation, L"121.0.2277.83"}},
       true},
  };
  for (const auto& c : cases) {
    clearRuntimeRegistrations();
    for (const auto& [index, text] : c.values) REQUIRE(writeVersion(index, text));
    CHECK_EQ(fmt::format("{}: {}", c.name, isWebView2Installed()), fmt::format("{}: {}", c.name, c.installed));
  }

  // A key without a "pv" value counts as missing.
  clearRuntimeRegistrations();
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, WebView2RegistryLocations[userLocation].key, 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  RegSetValueExW(key, L"name", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
  RegCloseKey(key);
  CHECK(!isWebView2Installed());

  clearRuntimeRegistrations();
}

WINE_CASE(webview2_registry, wait_sees_a_runtime_installed_meanwhile) {
  clearRuntimeRegistrations();
  SteppingSleeper sleeper;
  CHECK(!waitForWebView2Installed(std::chrono::milliseconds(0), sleeper));
  CHECK(sleeper.waits.empty());

  // Someone else installs the runtime during the first wait: the next check sees it.
  sleeper.onSleep = [] { writeVersion(userLocation, L"120.0.2210.91"); };
  CHECK(waitForWebView2Installed(std::chrono::minutes(5), sleeper));
  REQUIRE_EQ(sleeper.waits.size(), size_t{1});
  CHECK(sleeper.waits[0] == std::chrono::milliseconds(2000));
  clearRuntimeRegistrations();
}

WINE_CASE(webview2_installer, unsigned_download_is_refused_deleted_and_never_started) {
  clearRuntimeRegistrations();
  const std::string program = readFileBytes(executablePath());
  REQUIRE(!program.empty());
  LocalHttpServer server({
      {"/fwlink", {302, {}, "/bootstrapper.exe"}},
      {"/bootstrapper.exe", {200, program, {}}},
  });
  REQUIRE(server.listening());
  const std::wstring marker = temporaryDirectory() + FakeInstallerMarker;
  DeleteFileW(marker.c_str());

  WebView2InstallSettings settings;
  settings.bootstrapperUrl = server.url("/fwlink");
  const std::wstring download = bootstrapperPath(settings);
  CHECK_EQ(download, temporaryDirectory() + L"MicrosoftEdgeWebView2RuntimeInstaller.exe");
  ScopedFile cleanup{download};
  ScopedLog log;
  settings.logger = log.logger;
  SteppingSleeper sleeper;

  ViewRuntimeVerdict verdict = canUseEmbeddedWebView(settings, sleeper);
  CHECK(!verdict.usable);
  CHECK(verdict.reason.starts_with(std::string(InstallFailedReason) + SignatureRejected));

  // Both the redirect and its target were fetched: the file was downloaded in full.
  std::vector<std::string> expectedPaths{"/fwlink", "/bootstrapper.exe"};
  CHECK(server.requestedPaths() == expectedPaths);
  CHECK(!fileExists(download));
  CHECK(!fileExists(marker));
  CHECK(sleeper.waits.empty());

  std::string lines = log.text();
  std::string version = windowsVersionString();
  CHECK(lines.find("系统支持 WebView2 但未安装，将自动静默安装") != std::string::npos);
  CHECK(lines.find("未检测到 WebView2，开始静默下载并安装（" + version + "）...") != std::string::npos);
  CHECK(lines.find(fmt::format("WebView2 安装包下载完成（{} 字节），正在静默安装...", program.size())) !=
        std::string::npos);
  CHECK(lines.find("等待 WebView2 安装生效") == std::string::npos);
}

WINE_CASE(webview2_installer, download_failures_leave_no_file) {
  clearRuntimeRegistrations();
  LocalHttpServer server({
      {"/empty", {200, {}, {}}},
      {"/file", {200, "MZ not really a program", {}}},
  });
  REQUIRE(server.listening());
  const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(closedLocalPort()) + L"/x";
  struct Case {
    std::wstring url;
    std::wstring downloadPath;
    std::string message;  // the whole message, or its start when `prefixOnly`
    bool prefixOnly;
  };
  const std::wstring inTemp = temporaryDirectory() + L"tidewell-wine-download.exe";
  const std::vector<Case> cases = {
      {server.url("/missing"), inTemp, "下载 WebView2 安装包失败: HTTP 404", false},
      {server.url("/empty"), inTemp, "下载的安装包为空", false},
      {refused, inTemp, "下载 WebView2 安装包失败: ", true},
      {server.url("/file"), temporaryDirectory() + L"no-such-directory\\x.exe", "创建临时文件失败: ", true},
  };
  for (const auto& c : cases) {
    WebView2InstallSettings settings;
    settings.bootstrapperUrl = c.url;
    settings.downloadPath = c.downloadPath;
    SteppingSleeper sleeper;
    auto result = ensureWebView2Installed(settings, sleeper);
    REQUIRE(!result);
    std::string message = result.error().message();
    if (c.prefixOnly) {
      CHECK_EQ(message.substr(0, c.message.size()), c.message);
      CHECK(message.size() > c.message.size());  // the cause follows
    } else {
      CHECK_EQ(message, c.message);
    }
    CHECK(!fileExists(c.downloadPath));
  }
}

WINE_CASE(webview2_installer, installer_runs_hidden_with_its_arguments_and_is_killed_after_the_limit) {
  const std::wstring marker = temporaryDirectory() + FakeInstallerMarker;
  // A copy of this program stands in for the bootstrapper.
  const std::wstring installer = temporaryDirectory() + L"tidewell-wine-installer.exe";
  REQUIRE(CopyFileW(executablePath().c_str(), installer.c_str(), FALSE));
  ScopedFile cleanup{installer};

  DeleteFileW(marker.c_str());
  auto finished = runInstaller(installer, {L"/silent", L"/install"}, std::chrono::seconds(30));
  REQUIRE(finished.has_value());
  CHECK(finished->end == InstallerEnd::Exited);
  REQUIRE(finished->failure.has_value());
  CHECK_EQ(finished->failure->message(), fmt::format("exit status {}", FakeInstallerExitCode));
  CHECK(fileExists(marker));

  DeleteFileW(marker.c_str());
  SetEnvironmentVariableW(FakeInstallerHangVariable, L"1");
  auto killed = runInstaller(installer, {L"/silent", L"/install"}, std::chrono::milliseconds(1500));
  SetEnvironmentVariableW(FakeInstallerHangVariable, nullptr);
  REQUIRE(killed.has_value());
  CHECK(killed->end == InstallerEnd::TimedOut);
  CHECK(fileExists(marker));  // it did run, and hung
  // Killed and gone: its file can be deleted at once.
  CHECK(DeleteFileW(installer.c_str()));
  DeleteFileW(marker.c_str());

  auto missing = runInstaller(temporaryDirectory() + L"no-such-installer.exe", {L"/silent"}, std::chrono::seconds(5));
  CHECK(!missing.has_value());
}

WINE_CASE(webview2_installer, command_line_quoting) {
  CHECK_EQ(quotedCommandLine(L"C:\\Temp\\a.exe", {L"/silent", L"/install"}), std::wstring(L"C:\\Temp\\a.exe /silent /install"));
  CHECK_EQ(quotedCommandLine(L"C:\\My Temp\\a.exe", {L"a b", L"", L"q\"x", L"end\\"}),
           std::wstring(L"\"C:\\My Temp\\a.exe\" \"a b\" \"\" \"q\\\"x\" end\\"));
  CHECK_EQ(quotedCommandLine(L"p", {L"tail \\"}), std::wstring(L"p \"tail \\\\\""));
}
