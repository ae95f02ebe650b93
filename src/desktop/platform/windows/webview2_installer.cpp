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

namespace {

std::wstring temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return {};
  return std::wstring(buffer, length);
}

void deleteQuietly(const std::wstring& path) { DeleteFileW(path.c_str()); }

Error lastError() { return makeError(windowsErrorText(GetLastError())); }

// Writes the whole body into `file`; the number of bytes written.
Result<uint64_t> copyBody(WinHttpGet& get, HANDLE file) {
  std::array<char, 64 * 1024> buffer;
  uint64_t total = 0;
  for (;;) {
    size_t got = TRY(get.read(buffer));
    if (got == 0) return total;
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(got), &written, nullptr) || written != got) {
      return std::unexpected(lastError());
    }
    total += got;
  }
}

// Steps from the download to the installer's end. The caller has made sure the runtime is
// missing and Windows supports it.
Result<> downloadAndRun(const WebView2InstallSettings& settings) {
  auto get = WinHttpGet::start(settings.bootstrapperUrl, settings.downloadLimit);
  if (!get) return std::unexpected(wrapError(DownloadFailed, get.error()));
  if (get->status() != 200) return std::unexpected(makeError(fmt::format("{}HTTP {}", DownloadFailed, get->status())));

  const std::wstring path = bootstrapperPath(settings);
  uint64_t size = 0;
  {
    UniqueHandle file = adoptHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(wrapError(TempFileFailed, lastError()));
    auto copied = copyBody(*get, file.get());
    file.reset();
    if (!copied) {
      deleteQuietly(path);
      return std::unexpected(wrapError(WriteFailed, copied.error()));
    }
    size = *copied;
  }
  if (size == 0) {
    deleteQuietly(path);
    return std::unexpected(makeError(EmptyDownload));
  }
  webviewLog(settings.logger, "WebView2 安装包下载完成（{} 字节），正在静默安装...", size);

  // Nothing is started that Microsoft did not sign: the link or the network could hand over
  // any file.
  if (auto trusted = verifyMicrosoftSignature(path); !trusted) {
    deleteQuietly(path);
    return std::unexpected(wrapError(SignatureRejected, trusted.error()));
  }

  auto outcome = runInstaller(path, {L"/silent", L"/install"}, settings.installerLimit);
  if (!outcome) {
    deleteQuietly(path);
    return std::unexpected(wrapError(StartFailed, outcome.error()));
  }
  deleteQuietly(path);
  if (outcome->end == InstallerEnd::TimedOut) return std::unexpected(makeError(InstallerTimedOut));
  // A failing installer is no failure by itself: whether the runtime appears decides.
  if (outcome->failure) webviewLog(settings.logger, "WebView2 安装程序退出: {}", outcome->failure->message());
  return {};
}

}  // namespace

std::wstring bootstrapperPath(const WebView2InstallSettings& settings) {
  if (!settings.downloadPath.empty()) return settings.downloadPath;
  return temporaryDirectory() + BootstrapperFileName;
}

Result<> ensureWebView2Installed(const WebView2InstallSettings& settings, Sleeper& sleeper) {
  if (isWebView2Installed()) return {};
  WindowsVersion version = readWindowsVersion();
  if (!isWebView2SupportedOS(version)) {
    return std::unexpected(
        makeError(fmt::format(fmt::runtime(UnsupportedForInstallFormat), windowsVersionString(version))));
  }
  webviewLog(settings.logger, "未检测到 WebView2，开始静默下载并安装（{}）...", windowsVersionString(version));
  if (auto ran = downloadAndRun(settings); !ran) return ran;
  webviewLog(settings.logger, "等待 WebView2 安装生效...");
  if (!waitForWebView2Installed(settings.runtimeWait, sleeper)) return std::unexpected(makeError(RuntimeNotSeen));
  webviewLog(settings.logger, "WebView2 静默安装成功");
  return {};
}

ViewRuntimeVerdict canUseEmbeddedWebView(const WebView2InstallSettings& settings, Sleeper& sleeper) {
  if (isWebView2Installed()) {
    webviewLog(settings.logger, "WebView2 运行环境已就绪");
    return {true, {}};
  }
  WindowsVersion version = readWindowsVersion();
  if (!isWebView2SupportedOS(version)) {
    return {false, fmt::format(fmt::runtime(UnsupportedReasonFormat), windowsVersionString(version))};
  }
  webviewLog(settings.logger, "系统支持 WebView2 但未安装，将自动静默安装");
  if (auto installed = ensureWebView2Installed(settings, sleeper); !installed) {
    return {false, InstallFailedReason + installed.error().message()};
  }
  if (!isWebView2Installed()) return {false, StillMissingReason};
  return {true, {}};
}
