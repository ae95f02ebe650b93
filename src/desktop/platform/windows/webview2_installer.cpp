#include "desktop/platform/windows/webview2_installer.h"

#include <windows.h>

#include <array>

#include <fmt/format.h>

#include "desktop/platform/windows/authenticode.h"
#include "desktop/platform/windows/installer_process.h"
#include "desktop/platform/windows/webview2_registry.h"
#include "desktop/platform/windows/webview_log.h"
#include "desktop/platform/windows/win_handle.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "desktop/platform/windows/windows_version.h"
#include "desktop/platform/windows/winhttp_get.h"

namespace tidewell {

namespace {

std::wstring TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::wstring(buffer, length);
}

void DeleteQuietly(const std::wstring& path) { DeleteFileW(path.c_str()); }

Error LastError() { return WindowsError(GetLastError()); }

// Writes the whole body into `file`; the number of bytes written.
Result<uint64_t> CopyBody(WinHttpGet& get, HANDLE file) {
  std::array<char, 64 * 1024> buffer;
  uint64_t total = 0;
  for (;;) {
    size_t got = TRY(get.Read(buffer));
    if (got == 0) return total;
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(got), &written, nullptr) || written != got) {
      return std::unexpected(LastError());
    }
    total += got;
  }
}

// Steps from the download to the installer's end. The caller has made sure the runtime is
// missing and Windows supports it.
Result<> DownloadAndRun(const WebView2InstallSettings& settings) {
  auto get = WinHttpGet::Start(settings.bootstrapper_url, settings.download_limit);
  if (!get) return std::unexpected(WrapError(kDownloadFailed, get.error()));
  if (get->Status() != 200) return std::unexpected(MakeError(fmt::format("{}HTTP {}", kDownloadFailed, get->Status())));

  const std::wstring path = BootstrapperPath(settings);
  uint64_t size = 0;
  {
    UniqueHandle file = AdoptHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(WrapError(kTempFileFailed, LastError()));
    auto copied = CopyBody(*get, file.get());
    file.reset();
    if (!copied) {
      DeleteQuietly(path);
      return std::unexpected(WrapError(kWriteFailed, copied.error()));
    }
    size = *copied;
  }
  if (size == 0) {
    DeleteQuietly(path);
    return std::unexpected(MakeError(kEmptyDownload));
  }
  WebviewLog(settings.logger, "WebView2 安装包下载完成（{} 字节），正在静默安装...", size);

  // Nothing is started that Microsoft did not sign: the link or the network could hand over
  // any file.
  if (auto trusted = VerifyMicrosoftSignature(path); !trusted) {
    DeleteQuietly(path);
    return std::unexpected(WrapError(kSignatureRejected, trusted.error()));
  }

  auto outcome = RunInstaller(path, {L"/silent", L"/install"}, settings.installer_limit);
  if (!outcome) {
    DeleteQuietly(path);
    return std::unexpected(WrapError(kStartFailed, outcome.error()));
  }
  DeleteQuietly(path);
  if (outcome->end == InstallerEnd::kTimedOut)
    return std::unexpected(MakeError(kInstallerTimedOut, ErrorKind::kTimedOut));
  // A failing installer is no failure by itself: whether the runtime appears decides.
  if (outcome->failure) WebviewLog(settings.logger, "WebView2 安装程序退出: {}", outcome->failure->Message());
  return {};
}

}  // namespace

std::wstring BootstrapperPath(const WebView2InstallSettings& settings) {
  if (!settings.download_path.empty()) return settings.download_path;
  return TemporaryDirectory() + kBootstrapperFileName;
}

Result<> EnsureWebView2Installed(const WebView2InstallSettings& settings, Sleeper& sleeper) {
  if (IsWebView2Installed()) return {};
  WindowsVersion version = ReadWindowsVersion();
  if (!IsWebView2SupportedOs(version)) {
    return std::unexpected(
        MakeError(fmt::format(fmt::runtime(kUnsupportedForInstallFormat), WindowsVersionString(version))));
  }
  WebviewLog(settings.logger, "未检测到 WebView2，开始静默下载并安装（{}）...", WindowsVersionString(version));
  if (auto ran = DownloadAndRun(settings); !ran) return ran;
  WebviewLog(settings.logger, "等待 WebView2 安装生效...");
  if (!WaitForWebView2Installed(settings.runtime_wait, sleeper)) return std::unexpected(MakeError(kRuntimeNotSeen));
  WebviewLog(settings.logger, "WebView2 静默安装成功");
  return {};
}

ViewRuntimeVerdict CanUseEmbeddedWebView(const WebView2InstallSettings& settings, Sleeper& sleeper) {
  if (IsWebView2Installed()) {
    WebviewLog(settings.logger, "WebView2 运行环境已就绪");
    return {true, {}};
  }
  WindowsVersion version = ReadWindowsVersion();
  if (!IsWebView2SupportedOs(version)) {
    return {false, fmt::format(fmt::runtime(kUnsupportedReasonFormat), WindowsVersionString(version))};
  }
  WebviewLog(settings.logger, "系统支持 WebView2 但未安装，将自动静默安装");
  if (auto installed = EnsureWebView2Installed(settings, sleeper); !installed) {
    return {false, kInstallFailedReason + installed.error().Message()};
  }
  if (!IsWebView2Installed()) return {false, kStillMissingReason};
  return {true, {}};
}

}  // namespace tidewell
