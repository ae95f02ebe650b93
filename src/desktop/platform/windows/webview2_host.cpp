#include "desktop/platform/windows/webview2_host.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "desktop/platform/windows/com_handler.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"

namespace {

using EnvironmentCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ProcessFailedHandler = ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                                        ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// Posted, not called: a view is never rebuilt from inside the runtime's own event.
constexpr UINT RecreateMessage = WM_APP + 1;
constexpr UINT_PTR RecreateTimer = 1;

std::string hresultText(HRESULT result) { return windowsErrorText(static_cast<DWORD>(result)); }

// What the failure was and what the host does about it, for the log.
std::string processFailureText(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "浏览器进程退出，重新创建内置窗口";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "页面进程退出，重新加载页面";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "页面无响应，重新加载页面";
    default:
      return "辅助进程退出（类型 " + std::to_string(static_cast<int>(kind)) + "），由 WebView2 自行重启";
  }
}

}  // namespace

std::wstring defaultWebView2UserDataFolder() {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr) {
    folder = std::wstring(base) + L"\\Tidewell\\WebView2";
  }
  CoTaskMemFree(base);
  // WebView2 reports a folder it cannot use when the environment is made; nothing to add here.
  if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

WebView2Host::WebView2Host(WebView2EnvironmentFactory factory, WebView2HostSettings settings)
    : factory_(std::move(factory)), settings_(std::move(settings)), self_(std::make_shared<WebView2Host*>(this)) {}

WebView2Host::~WebView2Host() {
  destroy();
  self_.reset();
  if (comReady_) CoUninitialize();
}

LRESULT CALLBACK WebView2Host::windowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(second);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<WebView2Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return DefWindowProcW(window, message, first, second);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    host->window_ = nullptr;
    return DefWindowProcW(window, message, first, second);
  }
  if (host->window_ == nullptr) host->window_ = window;
  return host->handle(message, first, second);
}

LRESULT WebView2Host::handle(UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_SIZE:
      fitToClient();
      return 0;
    case WM_MOVE:
      // Pop-ups of the page (a drop-down list) are placed from the window's position.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // Windows suggests the rectangle that keeps the window's size to the eye at the new DPI.
      const RECT* suggested = reinterpret_cast<const RECT*>(second);
      if (suggested != nullptr) {
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      fitToClient();
      return 0;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_TIMER:
      if (first != RecreateTimer) break;
      KillTimer(window_, RecreateTimer);
      recreate();
      return 0;
    case RecreateMessage:
      recreate();
      return 0;
    case WM_DESTROY:
      releaseView();
      if (!quietDestroy_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, first, second);
}

Result<> WebView2Host::create() {
  if (window_ != nullptr) return {};
  if (!comReady_) {
    // WebView2 runs on a single-threaded apartment; a thread already in another apartment
    // gets the environment's own error below.
    comReady_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  static const ATOM windowClass = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &WebView2Host::windowProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon (resource 1 of the exe), where the exe carries one.
    c.hIcon = LoadIconW(c.hInstance, MAKEINTRESOURCEW(1));
    c.hIconSm = static_cast<HICON>(LoadImageW(c.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszClassName = PanelWindowClass;
    return RegisterClassExW(&c);
  }();
  if (windowClass == 0) return std::unexpected(makeError(WindowCreateFailed + windowsErrorText(GetLastError())));

  HWND made = CreateWindowExW(0, PanelWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (made == nullptr) return std::unexpected(makeError(WindowCreateFailed + windowsErrorText(GetLastError())));
  window_ = made;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);

  if (settings_.userDataFolder.empty()) settings_.userDataFolder = defaultWebView2UserDataFolder();
  startCreation();

  // The environment and the controller arrive through this thread's messages.
  const auto deadline = std::chrono::steady_clock::now() + settings_.creationLimit;
  while (phase_ == Phase::Creating && window_ != nullptr) {
    MSG message;
    while (phase_ == Phase::Creating && window_ != nullptr && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // only ever the window's own end, seen below
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (phase_ != Phase::Creating || window_ == nullptr || left.count() <= 0) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }

  // Closed by the user before the view was there: nothing to fall back to, run() ends.
  if (window_ == nullptr) return {};
  if (phase_ == Phase::Creating) {
    ++attempt_;  // whatever still arrives for this attempt is dropped
    phase_ = Phase::Failed;
    failure_ = CreationTimedOut;
  }
  if (phase_ == Phase::Failed) {
    std::string reason = failure_.value_or(CreationTimedOut);
    destroy();
    return std::unexpected(makeError(reason));
  }
  created_ = true;
  return {};
}

void WebView2Host::startCreation() {
  const unsigned attempt = ++attempt_;
  phase_ = Phase::Creating;
  failure_.reset();
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* done = new EnvironmentCompleted([weak, attempt](HRESULT result, ICoreWebView2Environment* environment) {
    if (auto self = weak.lock()) (*self)->onEnvironment(attempt, result, environment);
    return S_OK;
  });
  const wchar_t* folder = settings_.userDataFolder.empty() ? nullptr : settings_.userDataFolder.c_str();
  HRESULT started = factory_ ? factory_(folder, done) : E_NOINTERFACE;
  done->Release();
  if (FAILED(started)) creationFailed(attempt, EnvironmentFailed + hresultText(started));
}

void WebView2Host::onEnvironment(unsigned attempt, HRESULT result, ICoreWebView2Environment* environment) {
  if (attempt != attempt_ || phase_ != Phase::Creating) return;
  if (FAILED(result) || environment == nullptr) {
    creationFailed(attempt, EnvironmentFailed + hresultText(FAILED(result) ? result : E_POINTER));
    return;
  }
  if (window_ == nullptr) {
    phase_ = Phase::Idle;
    return;
  }
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* done = new ControllerCompleted([weak, attempt](HRESULT made, ICoreWebView2Controller* controller) {
    if (auto self = weak.lock()) {
      (*self)->onController(attempt, made, controller);
    } else if (SUCCEEDED(made) && controller != nullptr) {
      controller->Close();
    }
    return S_OK;
  });
  HRESULT started = environment->CreateCoreWebView2Controller(window_, done);
  done->Release();
  if (FAILED(started)) creationFailed(attempt, ControllerFailed + hresultText(started));
}

void WebView2Host::onController(unsigned attempt, HRESULT result, ICoreWebView2Controller* controller) {
  if (attempt != attempt_ || phase_ != Phase::Creating) {
    // An attempt given up: its view must not linger in the window.
    if (SUCCEEDED(result) && controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    creationFailed(attempt, ControllerFailed + hresultText(FAILED(result) ? result : E_POINTER));
    return;
  }
  controller_ = controller;
  HRESULT got = controller_->get_CoreWebView2(webView_.ReleaseAndGetAddressOf());
  if (FAILED(got) || !webView_) {
    releaseView();
    creationFailed(attempt, ControllerFailed + hresultText(FAILED(got) ? got : E_POINTER));
    return;
  }
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* failed = new ProcessFailedHandler([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (args != nullptr) args->get_ProcessFailedKind(&kind);
    if (auto self = weak.lock()) (*self)->onProcessFailed(kind);
    return S_OK;
  });
  webView_->add_ProcessFailed(failed, &processFailedToken_);
  failed->Release();

  phase_ = Phase::Ready;
  fitToClient();
  controller_->put_IsVisible(TRUE);
  if (!url_.empty()) {
    if (HRESULT navigated = webView_->Navigate(url_.c_str()); FAILED(navigated) && settings_.logger) {
      settings_.logger->Error("WebView2 打开页面失败:", hresultText(navigated));
    }
  }
}

void WebView2Host::creationFailed(unsigned attempt, std::string text) {
  if (attempt != attempt_ || phase_ != Phase::Creating) return;
  phase_ = Phase::Failed;
  failure_ = text;
  // During create() the caller reports it; a re-creation while the panel runs is tried again.
  if (created_) {
    if (settings_.logger) settings_.logger->Error(RecreateFailedLine, text);
    if (window_ != nullptr) SetTimer(window_, RecreateTimer, static_cast<UINT>(settings_.recreateDelay.count()), nullptr);
  }
}

void WebView2Host::onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (settings_.logger) settings_.logger->Error(ProcessFailedLine, processFailureText(kind));
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The controller died with the browser process; only a new one shows the page again.
      if (window_ != nullptr) PostMessageW(window_, RecreateMessage, 0, 0);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (webView_) webView_->Reload();
      break;
    default:
      break;
  }
}

void WebView2Host::recreate() {
  if (window_ == nullptr || phase_ == Phase::Creating) return;
  releaseView();
  startCreation();
}

void WebView2Host::releaseView() {
  if (webView_) {
    webView_->remove_ProcessFailed(processFailedToken_);
    webView_.Reset();
  }
  if (controller_) {
    controller_->Close();
    controller_.Reset();
  }
}

void WebView2Host::fitToClient() {
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

void WebView2Host::setTitle(const std::string& title) {
  if (window_ != nullptr) SetWindowTextW(window_, toWide(title).c_str());
}

void WebView2Host::setSize(int width, int height) {
  if (window_ == nullptr) return;
  Win32WindowSystem windows;
  const auto handle = reinterpret_cast<WindowHandle>(window_);
  const int dpi = windows.dpiForWindow(handle);
  const PixelSize outer = windows.outerSizeForClient(handle, {scaleForDpi(width, dpi), scaleForDpi(height, dpi)});
  SetWindowPos(window_, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2Host::navigate(const std::string& url) {
  url_ = toWide(url);
  if (!webView_) return;  // the view opens it once it is there
  if (HRESULT navigated = webView_->Navigate(url_.c_str()); FAILED(navigated) && settings_.logger) {
    settings_.logger->Error("WebView2 打开页面失败:", hresultText(navigated));
  }
}

void WebView2Host::run() {
  if (window_ == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WebView2Host::destroy() {
  if (window_ != nullptr) {
    quietDestroy_ = true;
    DestroyWindow(window_);
    quietDestroy_ = false;
  }
  releaseView();
}
