#pragma once
// Making sure the WebView2 runtime is there: download Microsoft's Evergreen bootstrapper,
// check that Microsoft signed it, run it silently and wait for the runtime to show up.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "desktop/platform/windows/authenticode.h"
#include "desktop/sleeper.h"
#include "desktop/view_runtime.h"

namespace tidewell {

// What the downloaded bootstrapper must pass before it is started, reading it through the
// handle that holds it (`file`) while nobody else can change it.
using InstallerTrustCheck = std::function<Result<>(HANDLE file, const std::wstring& path)>;

struct WebView2InstallSettings {
  // Microsoft's Evergreen bootstrapper link, or a café chain's mirror of it (deployment.yaml).
  std::wstring bootstrapper_url;
  // Where the download's own folder is made (private_download.h); empty: the user's temporary
  // directory. The folder and the file go when the installer has run.
  std::wstring download_folder;
  InstallerTrustCheck trust_check = VerifyMicrosoftSignature;
  std::chrono::milliseconds download_limit = std::chrono::minutes(15);
  std::chrono::milliseconds installer_limit = std::chrono::minutes(30);
  std::chrono::milliseconds runtime_wait = std::chrono::minutes(5);
  // Where the progress lines go; none are written without one.
  std::shared_ptr<Logger> logger;
};

inline constexpr const wchar_t* kBootstrapperFileName = L"MicrosoftEdgeWebView2RuntimeInstaller.exe";

// The error texts, each followed by its cause where it has one.
inline constexpr const char* kUnsupportedForInstallFormat =
    "当前系统 {} 不支持安装 WebView2（需 Windows 10 1809 及以上）";
inline constexpr const char* kDownloadFailed = "下载 WebView2 安装包失败: ";
inline constexpr const char* kTempFileFailed = "创建临时文件失败: ";
inline constexpr const char* kWriteFailed = "写入安装包失败: ";
inline constexpr const char* kEmptyDownload = "下载的安装包为空";
inline constexpr const char* kSignatureRejected = "安装包未通过 Microsoft 数字签名校验，已删除: ";
inline constexpr const char* kStartFailed = "启动安装程序失败: ";
inline constexpr const char* kInstallerTimedOut = "安装超时（30 分钟）";
inline constexpr const char* kRuntimeNotSeen = "安装程序已执行，但未检测到 WebView2，请重启电脑或手动安装";

inline constexpr const char* kUnsupportedReasonFormat =
    "当前系统 {} 不支持 WebView2 内置窗口（需 Windows 10 1809 及以上）。";
inline constexpr const char* kInstallFailedReason = "WebView2 未安装，静默自动安装失败：";
inline constexpr const char* kStillMissingReason = "WebView2 静默安装后仍未检测到，请重启电脑或手动安装运行库。";

// No error when the runtime is installed, already or now.
Result<> EnsureWebView2Installed(const WebView2InstallSettings& settings, Sleeper& sleeper);

// Whether the embedded window can be had, installing the runtime first where Windows
// supports it; with no, the reason for the user.
ViewRuntimeVerdict CanUseEmbeddedWebView(const WebView2InstallSettings& settings, Sleeper& sleeper);

}  // namespace tidewell
