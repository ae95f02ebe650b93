/*
 * Runs a top-level window whose client area is filled by a WebView2 view of one page. Create()
 * makes the window, starts the asynchronous chain of environment, controller and web view, and
 * pumps messages until phase_ leaves kCreating, the window closes or the time limit passes. The
 * creation callbacks hold a weak pointer to the host and an attempt number, so late results are
 * dropped. Run() then dispatches messages; when the browser process exits, a posted message has
 * the view rebuilt and url_ opened again. TellPageCollapsed() only posts, leaving the work to the
 * window's thread.
 */
#include "desktop/platform/windows/webview2_host.h"

#include <knownfolders.h>
#include <shlobj.h>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "desktop/platform/windows/com_handler.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"

namespace tidewell {

namespace {

using EnvironmentCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationCompletedHandler =
    ComHandler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ScriptCompleted = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                                   IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ProcessFailedHandler =
    ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
               ICoreWebView2ProcessFailedEventArgs*>;

// Posted, not called: a view is never rebuilt from inside the runtime's own event.
constexpr UINT kRecreateMessage = WM_APP + 1;
constexpr UINT_PTR kRecreateTimer = 1;
// WPARAM: 1 collapsed, 0 open.
constexpr UINT kCollapsedMessage = WM_APP + 2;

COLORREF PanelColorRef() { return RGB(kPanelBackground.red, kPanelBackground.green, kPanelBackground.blue); }

std::string HresultText(HRESULT result) { return WindowsErrorText(static_cast<DWORD>(result)); }

// What the failure was and what the host does about it, for the log.
std::string ProcessFailureText(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "浏览器进程退出，重新创建内置窗口";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "页面进程退出，重新加载页面";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "页面无响应，重新加载页面";
    default: return "辅助进程退出（类型 " + std::to_string(static_cast<int>(kind)) + "），由 WebView2 自行重启";
  }
}

}  // namespace

// Returns an empty string when the local application data folder cannot be found; StartCreation()
// then passes a null folder to the factory.
std::wstring DefaultWebView2UserDataFolder() {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr) {
    folder = std::wstring(base) + L"\\Tidewell\\WebView2";
  }
  // The buffer has to be freed whether or not the lookup succeeded; freeing null does nothing.
  CoTaskMemFree(base);
  // WebView2 reports a folder it cannot use when the environment is made; nothing to add here.
  if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

// self_ is a shared pointer to a raw pointer to this host. The COM callbacks keep only a weak
// pointer to it, so one that outlives the host finds nothing to lock instead of calling into a
// destroyed object.
WebView2Host::WebView2Host(WebView2EnvironmentFactory factory, WebView2HostSettings settings)
    : factory_(std::move(factory)), settings_(std::move(settings)), self_(std::make_shared<WebView2Host*>(this)) {}

// The order matters: Destroy() releases the view while COM is still initialised, and resetting
// self_ cuts off callbacks still to come. CoUninitialize is called only to balance a
// CoInitializeEx that succeeded here.
WebView2Host::~WebView2Host() {
  Destroy();
  self_.reset();
  if (com_ready_) CoUninitialize();
}

// The host travels as the last argument of CreateWindowExW and is stored in the window at
// WM_NCCREATE. Messages that arrive before that, or after WM_NCDESTROY has cleared it, get the
// default handling.
LRESULT CALLBACK WebView2Host::WindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(second);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<WebView2Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return DefWindowProcW(window, message, first, second);
  // The last message a window receives. Clearing window_ here is how the loop in Create() and the
  // other methods learn that the window is gone.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    host->window_ = nullptr;
    host->post_target_ = nullptr;
    return DefWindowProcW(window, message, first, second);
  }
  // CreateWindowExW sends messages before it returns, and Handle() works on window_, so the handle
  // is taken from the first message instead of waiting for Create() to assign it.
  if (host->window_ == nullptr) host->window_ = window;
  return host->Handle(message, first, second);
}

LRESULT WebView2Host::Handle(UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_SIZE: FitToClient(); return 0;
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
      // SetWindowPos brings a WM_SIZE only if the size changed, so the view is fitted here in
      // either case.
      FitToClient();
      return 0;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_TIMER:
      if (first != kRecreateTimer) break;
      // A window timer repeats until killed, but each failed attempt is to cause one retry;
      // CreationFailed() sets the timer anew if that retry fails too.
      KillTimer(window_, kRecreateTimer);
      Recreate();
      return 0;
    case kRecreateMessage: Recreate(); return 0;
    case kCollapsedMessage:
      // Kept as well as acted on, because a page loaded later has to be told the state again by
      // OnNavigationCompleted().
      page_collapsed_ = first != 0;
      RunCollapseScript();
      return 0;
    case WM_PAINT: PaintStarting(); return 0;
    case WM_DESTROY:
      ReleaseView();
      // Ends Run() when the user closes the window. During Destroy() the flag is set, so no
      // WM_QUIT is left in the queue for a later message loop on this thread.
      if (!quiet_destroy_) PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, first, second);
}

// Does nothing if the window exists already. On failure the window is destroyed again and the
// error returned, but a window closed by the user while the view was being made counts as success.
Result<> WebView2Host::Create() {
  if (window_ != nullptr) return {};
  if (!com_ready_) {
    // WebView2 runs on a single-threaded apartment; a thread already in another apartment
    // gets the environment's own error below.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  // The class is registered once per process, on the first call, and each later host shares it.
  static const ATOM kWindowClass = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &WebView2Host::WindowProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon (resource 1 of the exe), where the exe carries one.
    c.hIcon = LoadIconW(c.hInstance, MAKEINTRESOURCEW(1));
    c.hIconSm =
        static_cast<HICON>(LoadImageW(c.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    // The panel's colour, never white, in whatever the view does not cover yet. Kept for the
    // life of the process, as the class is.
    c.hbrBackground = CreateSolidBrush(PanelColorRef());
    c.lpszClassName = kPanelWindowClass;
    return RegisterClassExW(&c);
  }();
  if (kWindowClass == 0) return std::unexpected(MakeError(kWindowCreateFailed + WindowsErrorText(GetLastError())));

  HWND made = CreateWindowExW(0, kPanelWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (made == nullptr) return std::unexpected(MakeError(kWindowCreateFailed + WindowsErrorText(GetLastError())));
  window_ = made;
  post_target_ = made;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);

  if (settings_.user_data_folder.empty()) settings_.user_data_folder = DefaultWebView2UserDataFolder();
  StartCreation();

  // The environment and the controller arrive through this thread's messages.
  const auto deadline = std::chrono::steady_clock::now() + settings_.creation_limit;
  // Dispatching a message can change phase_ or close the window, so both are checked again before
  // each further message and before the wait. The deadline is looked at only once the queue is
  // empty.
  while (phase_ == Phase::kCreating && window_ != nullptr) {
    MSG message;
    while (phase_ == Phase::kCreating && window_ != nullptr && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // only ever the window's own end, seen below
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The cast drops fractions, so with less than a millisecond left the count is 0 and the loop
    // ends instead of waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (phase_ != Phase::kCreating || window_ == nullptr || left.count() <= 0) break;
    // MWMO_INPUTAVAILABLE makes the wait return for input that is already queued, even if an
    // earlier peek has seen it; otherwise such a message could lie there until the deadline.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }

  // Closed by the user before the view was there: nothing to fall back to, Run() ends.
  if (window_ == nullptr) return {};
  if (phase_ == Phase::kCreating) {
    ++attempt_;  // whatever still arrives for this attempt is dropped
    phase_ = Phase::kFailed;
    failure_ = kCreationTimedOut;
  }
  if (phase_ == Phase::kFailed) {
    std::string reason = failure_.value_or(kCreationTimedOut);
    Destroy();
    return std::unexpected(MakeError(reason));
  }
  // From here on CreationFailed() logs and sets a retry timer, since no caller is waiting for the
  // result.
  created_ = true;
  return {};
}

// Begins a numbered attempt and returns without waiting for it. If attempt 1 times out, Create()
// raises attempt_ to 2, and a callback still carrying 1 no longer matches and is ignored.
void WebView2Host::StartCreation() {
  const unsigned attempt = ++attempt_;
  phase_ = Phase::kCreating;
  failure_.reset();
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* done = new EnvironmentCompleted([weak, attempt](HRESULT result, ICoreWebView2Environment* environment) {
    if (auto self = weak.lock()) (*self)->OnEnvironment(attempt, result, environment);
    return S_OK;
  });
  const wchar_t* folder = settings_.user_data_folder.empty() ? nullptr : settings_.user_data_folder.c_str();
  HRESULT started = factory_ ? factory_(folder, done) : E_NOINTERFACE;
  // The handler was made with a reference count of 1, owned here. This gives that reference up, so
  // the handler lives on only while the runtime holds its own, and is deleted at once if nobody
  // took one.
  done->Release();
  if (FAILED(started)) CreationFailed(attempt, kEnvironmentFailed + HresultText(started));
}

void WebView2Host::OnEnvironment(unsigned attempt, HRESULT result, ICoreWebView2Environment* environment) {
  if (attempt != attempt_ || phase_ != Phase::kCreating) return;
  if (FAILED(result) || environment == nullptr) {
    // A success code with no environment would read as success in the message, so E_POINTER stands
    // in for it.
    CreationFailed(attempt, kEnvironmentFailed + HresultText(FAILED(result) ? result : E_POINTER));
    return;
  }
  // With the window gone there is no parent for a controller, so the attempt ends without being a
  // failure and no retry is set.
  if (window_ == nullptr) {
    phase_ = Phase::kIdle;
    return;
  }
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* done = new ControllerCompleted([weak, attempt](HRESULT made, ICoreWebView2Controller* controller) {
    if (auto self = weak.lock()) {
      (*self)->OnController(attempt, made, controller);
    } else if (SUCCEEDED(made) && controller != nullptr) {
      // The host is gone and nobody else will close this controller.
      controller->Close();
    }
    return S_OK;
  });
  HRESULT started = environment->CreateCoreWebView2Controller(window_, done);
  done->Release();
  if (FAILED(started)) CreationFailed(attempt, kControllerFailed + HresultText(started));
}

// Takes over the controller, hooks up the events, and only then fits, shows and navigates the
// view, so that the handlers are in place before the first page loads.
void WebView2Host::OnController(unsigned attempt, HRESULT result, ICoreWebView2Controller* controller) {
  if (attempt != attempt_ || phase_ != Phase::kCreating) {
    // An attempt given up: its view must not linger in the window.
    if (SUCCEEDED(result) && controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    CreationFailed(attempt, kControllerFailed + HresultText(FAILED(result) ? result : E_POINTER));
    return;
  }
  controller_ = controller;
  HRESULT got = controller_->get_CoreWebView2(web_view_.ReleaseAndGetAddressOf());
  if (FAILED(got) || !web_view_) {
    ReleaseView();
    CreationFailed(attempt, kControllerFailed + HresultText(FAILED(got) ? got : E_POINTER));
    return;
  }
  std::weak_ptr<WebView2Host*> weak = self_;
  auto* failed = new ProcessFailedHandler([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    // If the kind cannot be read, the failure is handled as an exit of the browser process, which
    // rebuilds the whole view.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (args != nullptr) args->get_ProcessFailedKind(&kind);
    if (auto self = weak.lock()) (*self)->OnProcessFailed(kind);
    return S_OK;
  });
  web_view_->add_ProcessFailed(failed, &process_failed_token_);
  failed->Release();
  auto* navigated = new NavigationCompletedHandler([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
    if (auto self = weak.lock()) (*self)->OnNavigationCompleted();
    return S_OK;
  });
  web_view_->add_NavigationCompleted(navigated, &navigation_completed_token_);
  navigated->Release();
  // Before the page draws, the view shows this, not white; a runtime without the second
  // controller interface keeps its default.
  Microsoft::WRL::ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(controller2.GetAddressOf()))) &&
      controller2) {
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, kPanelBackground.red, kPanelBackground.green, kPanelBackground.blue});
  }

  // Ends the wait in Create(). The bounds are set before the view is made visible, so it does not
  // first appear at another size.
  phase_ = Phase::kReady;
  FitToClient();
  controller_->put_IsVisible(TRUE);
  // Opens the address given to Navigate() before the view existed, or, after a re-creation, the
  // last one given to it.
  if (!url_.empty()) {
    if (HRESULT navigated = web_view_->Navigate(url_.c_str()); FAILED(navigated) && settings_.logger) {
      settings_.logger->LogError("WebView2 打开页面失败:", HresultText(navigated));
    }
  }
}

void WebView2Host::CreationFailed(unsigned attempt, std::string text) {
  // Only the first failure of the current attempt counts; after it the phase is no longer
  // kCreating.
  if (attempt != attempt_ || phase_ != Phase::kCreating) return;
  phase_ = Phase::kFailed;
  failure_ = text;
  // During Create() the caller reports it; a re-creation while the panel runs is tried again.
  if (created_) {
    if (settings_.logger) settings_.logger->LogError(kRecreateFailedLine, text);
    if (window_ != nullptr)
      SetTimer(window_, kRecreateTimer, static_cast<UINT>(settings_.recreate_delay.count()), nullptr);
  }
}

// The remedy depends on what was lost: the whole view is rebuilt after a browser process exit, the
// page is reloaded in the existing view after a renderer failure, and other kinds are only logged.
void WebView2Host::OnProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (settings_.logger) settings_.logger->LogError(kProcessFailedLine, ProcessFailureText(kind));
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The controller died with the browser process; only a new one shows the page again.
      if (window_ != nullptr) PostMessageW(window_, kRecreateMessage, 0, 0);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (web_view_) web_view_->Reload();
      break;
    default: break;
  }
}

void WebView2Host::Recreate() {
  // A request that arrives while an attempt is under way is dropped, as that attempt already
  // brings a new view. After a failed attempt the phase is kFailed, so the retry timer gets
  // through.
  if (window_ == nullptr || phase_ == Phase::kCreating) return;
  ReleaseView();
  StartCreation();
}

// May be called repeatedly, since each pointer is null after its Reset: closing the window runs it
// from WM_DESTROY, and Destroy() runs it again. The handlers are removed first, while the web view
// they are registered with is still held.
void WebView2Host::ReleaseView() {
  if (web_view_) {
    web_view_->remove_ProcessFailed(process_failed_token_);
    web_view_->remove_NavigationCompleted(navigation_completed_token_);
    web_view_.Reset();
  }
  if (controller_) {
    controller_->Close();
    controller_.Reset();
  }
}

void WebView2Host::FitToClient() {
  // Sizes that arrive before the controller exists are skipped; OnController() fits the view once
  // it has one.
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

// Fills the client area with the panel's colour and, until a first navigation has completed, draws
// the starting text over it. page_shown_ is not reset by a re-creation, so the text does not
// return then.
void WebView2Host::PaintStarting() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window_, &paint);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  HBRUSH panel = CreateSolidBrush(PanelColorRef());
  FillRect(dc, &client, panel);
  DeleteObject(panel);
  if (!page_shown_) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ before = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring text = ToWide(kStartingText);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The former font goes back into the device context before EndPaint, as GDI expects; the stock
    // font needs no deleting.
    SelectObject(dc, before);
  }
  EndPaint(window_, &paint);
}

// Runs after each navigation, whether it succeeded or not, as the event's arguments are not looked
// at. Only the first one repaints the window, to remove the starting text.
void WebView2Host::OnNavigationCompleted() {
  if (!page_shown_) {
    page_shown_ = true;
    if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
  }
  // A page loaded while the panel sat collapsed (a reload) starts out thinking it is open.
  if (page_collapsed_) RunCollapseScript();
}

void WebView2Host::RunCollapseScript() {
  // Without a view nothing is lost: page_collapsed_ stays set and is applied when the next page
  // has loaded.
  if (!web_view_) return;
  // The script's result is not needed, so this handler does nothing and holds no pointer to the
  // host.
  auto* done = new ScriptCompleted([](HRESULT, LPCWSTR) { return S_OK; });
  const std::wstring script = ToWide(page_collapsed_ ? kCollapsedScript : kExpandedScript);
  if (HRESULT ran = web_view_->ExecuteScript(script.c_str(), done); FAILED(ran) && settings_.logger) {
    settings_.logger->LogError("WebView2 执行页面脚本失败:", HresultText(ran));
  }
  done->Release();
}

// Touches neither page_collapsed_ nor the view, but posts the new state, and the window's thread
// applies it in Handle(). Without a window the call has no effect.
void WebView2Host::TellPageCollapsed(bool collapsed) {
  if (HWND target = post_target_.load(); target != nullptr) {
    PostMessageW(target, kCollapsedMessage, collapsed ? 1 : 0, 0);
  }
}

void WebView2Host::SetTitle(const std::string& title) {
  if (window_ != nullptr) SetWindowTextW(window_, ToWide(title).c_str());
}

// The width and height are those of the client area before DPI scaling. They are scaled for the
// window's DPI first, and the frame is added to the scaled size.
void WebView2Host::SetSize(int width, int height) {
  if (window_ == nullptr) return;
  Win32WindowSystem windows;
  const auto handle = reinterpret_cast<WindowHandle>(window_);
  const int dpi = windows.DpiForWindow(handle);
  const PixelSize outer = windows.OuterSizeForClient(handle, {ScaleForDpi(width, dpi), ScaleForDpi(height, dpi)});
  // SWP_NOMOVE makes Windows ignore the two zeros, so the window stays where it is.
  SetWindowPos(window_, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2Host::Navigate(const std::string& url) {
  // Stored even when the view exists, because a re-created view opens this address again.
  url_ = ToWide(url);
  if (!web_view_) return;  // the view opens it once it is there
  if (HRESULT navigated = web_view_->Navigate(url_.c_str()); FAILED(navigated) && settings_.logger) {
    settings_.logger->LogError("WebView2 打开页面失败:", HresultText(navigated));
  }
}

void WebView2Host::Run() {
  if (window_ == nullptr) return;
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, so the comparison with 0 ends the loop
  // on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WebView2Host::Destroy() {
  if (window_ != nullptr) {
    quiet_destroy_ = true;
    // DestroyWindow delivers WM_DESTROY and WM_NCDESTROY before it returns, so the flag covers
    // exactly this destruction and window_ is null afterwards.
    DestroyWindow(window_);
    quiet_destroy_ = false;
  }
  ReleaseView();
}

}  // namespace tidewell
