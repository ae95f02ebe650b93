#include "desktop/platform/windows/webview2_installer.h"

#include <windows.h>

#include <array>
#include <span>

#include <fmt/format.h>

#include "desktop/platform/windows/installer_process.h"
#include "desktop/platform/windows/private_download.h"
#include "desktop/platform/windows/webview2_registry.h"
#include "desktop/platform/windows/webview_log.h"
#include "desktop/platform/windows/windows_version.h"
#include "desktop/platform/windows/winhttp_get.h"

namespace tidewell {

namespace {

// Writes the whole body into `download`; the number of bytes written.
Result<uint64_t> CopyBody(WinHttpGet& get, PrivateDownload& download) {
  std::array<char, 64 * 1024> buffer;
  uint64_t total = 0;
  for (;;) {
    size_t got = TRY(get.Read(buffer));
    if (got == 0) return total;
    TRY(download.Append(std::span<const char>(buffer.data(), got)));
    total += got;
  }
}

// Steps from the download to the installer's end. The caller has made sure the runtime is
// missing and Windows supports it.
Result<> DownloadAndRun(const WebView2InstallSettings& settings) {
  auto get = WinHttpGet::Start(settings.bootstrapper_url, settings.download_limit);
  if (!get) return std::unexpected(WrapError(kDownloadFailed, get.error()));
  if (get->Status() != 200) return std::unexpected(MakeError(fmt::format("{}HTTP {}", kDownloadFailed, get->Status())));

  // Between the check and the start nothing may put another file in the installer's place: it
  // is written into a folder of its own and held open, never shared for writing or deleting,
  // from its first byte until the installer has run, so what is checked is what is started.
  // The folder and the file go with `download`, on every way out.
  auto download = PrivateDownload::Create(settings.download_folder, kBootstrapperFileName);
  if (!download) return std::unexpected(WrapError(kTempFileFailed, download.error()));
  auto copied = CopyBody(*get, *download);
  if (!copied) return std::unexpected(WrapError(kWriteFailed, copied.error()));
  if (*copied == 0) return std::unexpected(MakeError(kEmptyDownload));
  if (auto finished = download->FinishWriting(); !finished) {
    return std::unexpected(WrapError(kWriteFailed, finished.error()));
  }
  WebviewLog(settings.logger, "WebView2 安装包下载完成（{} 字节），正在静默安装...", *copied);

  // Nothing is started that Microsoft did not sign: the link or the network could hand over
  // any file.
  if (auto trusted = settings.trust_check(download->File(), download->Path()); !trusted) {
    return std::unexpected(WrapError(kSignatureRejected, trusted.error()));
  }

  // Started by its path while the handle is held: the path can name no other file.
  auto outcome = RunInstaller(download->Path(), {L"/silent", L"/install"}, settings.installer_limit);
  if (!outcome) return std::unexpected(WrapError(kStartFailed, outcome.error()));
  if (outcome->end == InstallerEnd::kTimedOut)
    return std::unexpected(MakeError(kInstallerTimedOut, ErrorKind::kTimedOut));
  // A failing installer is no failure by itself: whether the runtime appears decides.
  if (outcome->failure) WebviewLog(settings.logger, "WebView2 安装程序退出: {}", outcome->failure->Message());
  return {};
}

}  // namespace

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
  // The installer's end does not prove that the runtime is registered, so the registry is polled
  // for up to runtime_wait.
  if (!WaitForWebView2Installed(settings.runtime_wait, sleeper)) return std::unexpected(MakeError(kRuntimeNotSeen));
  WebviewLog(settings.logger, "WebView2 静默安装成功");
  return {};
}

ViewRuntimeVerdict CanUseEmbeddedWebView(const WebView2InstallSettings& settings, Sleeper& sleeper) {
  if (IsWebView2Installed()) {
    WebviewLog(settings.logger, "WebView2 运行环境已就绪");
    return {true, {}};
  }
  // Checked here as well as in EnsureWebView2Installed, so that an unsupported Windows yields its
  // own reason without the kInstallFailedReason prefix.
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
