#pragma once
// The embedded view on Windows: a top-level window holding a WebView2 controller that fills
// its client area. The environment comes from a factory handed in (production: the loader
// DLL's CreateCoreWebView2EnvironmentWithOptions; tests: doubles written against the SDK
// header), so everything here runs without a WebView2 runtime too.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/logger.h"
#include "desktop/embedded_view.h"

namespace tidewell {

// Starts creating an environment whose user data lives in `user_data_folder`; the result comes
// through `done`, on the calling thread's message loop or at once. A failed HRESULT means
// `done` will not be called.
using WebView2EnvironmentFactory = std::function<HRESULT(
    const wchar_t* user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

struct WebView2HostSettings {
  // Where WebView2 keeps its profile; the executable's folder may not be writable.
  std::wstring user_data_folder;
  // How long Create() waits for the environment and the controller.
  std::chrono::milliseconds creation_limit = std::chrono::seconds(60);
  // How long after a failed re-creation the next attempt starts.
  std::chrono::milliseconds recreate_delay = std::chrono::seconds(5);
  std::shared_ptr<Logger> logger;
};

// The fixed texts of the host's failures and lines.
inline constexpr const char* kWindowCreateFailed = "创建窗口失败: ";
inline constexpr const char* kEnvironmentFailed = "创建 WebView2 环境失败: ";
inline constexpr const char* kControllerFailed = "创建 WebView2 控件失败: ";
inline constexpr const char* kCreationTimedOut = "WebView2 在限定时间内未就绪";
inline constexpr const char* kProcessFailedLine = "WebView2 进程异常退出，正在恢复内置窗口:";
inline constexpr const char* kRecreateFailedLine = "WebView2 内置窗口恢复失败，稍后重试:";

inline constexpr const wchar_t* kPanelWindowClass = L"TidewellPanel";

// %LOCALAPPDATA%\Tidewell\WebView2, created when missing; empty when Windows names no such
// folder.
std::wstring DefaultWebView2UserDataFolder();

class WebView2Host final : public EmbeddedView {
 public:
  WebView2Host(WebView2EnvironmentFactory factory, WebView2HostSettings settings);
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;
  ~WebView2Host() override;

  // Opens the window and waits, serving its messages, until the controller is in place. On
  // any failure the window is gone again and the error says why (with the HRESULT as text).
  // A window the user closed meanwhile is no failure: Run() then returns at once.
  Result<> Create() override;
  void SetTitle(const std::string& title) override;
  // The client area's size in logical pixels (scaled by the window's DPI).
  void SetSize(int width, int height) override;
  void Navigate(const std::string& url) override;
  // The message loop, until the window is destroyed.
  void Run() override;
  void Destroy() override;
  // Posted to the window; runs the page's script there.
  void TellPageCollapsed(bool collapsed) override;

  HWND Window() const { return window_; }

 private:
  enum class Phase { kIdle, kCreating, kReady, kFailed };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM first, LPARAM second);
  LRESULT Handle(UINT message, WPARAM first, LPARAM second);

  void StartCreation();
  void OnEnvironment(unsigned attempt, HRESULT result, ICoreWebView2Environment* environment);
  void OnController(unsigned attempt, HRESULT result, ICoreWebView2Controller* controller);
  void CreationFailed(unsigned attempt, std::string text);
  void OnProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void Recreate();
  void ReleaseView();
  void FitToClient();
  void PaintStarting();
  void OnNavigationCompleted();
  void RunCollapseScript();

  WebView2EnvironmentFactory factory_;
  WebView2HostSettings settings_;
  // Completion handlers hold a weak reference: one that arrives after the host is gone, or
  // for an attempt given up, finds nothing to act on.
  std::shared_ptr<WebView2Host*> self_;

  HWND window_ = nullptr;
  // window_ for other threads, which only post to it.
  std::atomic<HWND> post_target_{nullptr};
  bool com_ready_ = false;
  // Set while the window is destroyed for the browser fallback or by Destroy(): its end
  // then must not end the thread's message loop (the message box of the fallback runs one).
  bool quiet_destroy_ = false;
  // Create() has returned with the view in place; later failures are the running panel's.
  bool created_ = false;

  Phase phase_ = Phase::kIdle;
  unsigned attempt_ = 0;
  std::optional<std::string> failure_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> web_view_;
  EventRegistrationToken process_failed_token_{};
  EventRegistrationToken navigation_completed_token_{};
  // The window paints the starting text until the page has first been shown.
  bool page_shown_ = false;
  // What the page was last told, told again to a page loaded afresh.
  bool page_collapsed_ = false;
  std::wstring url_;
};

}  // namespace tidewell
