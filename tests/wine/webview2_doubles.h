#pragma once
// Test doubles of the WebView2 environment, controller and view, written against the SDK
// header (each made with one reference): what the host calls is recorded, everything else
// answers E_NOTIMPL. A factory hands
// them to the host where CreateCoreWebView2EnvironmentWithOptions would be called, at once or
// from the thread's message loop as the real runtime does.

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/windows/com_handler.h"
#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"

namespace tidewell {

// What the host never calls answers E_NOTIMPL: a method, and an event with its add and remove.
#define TIDEWELL_REFUSED(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return E_NOTIMPL; }
#define TIDEWELL_REFUSED_EVENT(event, handler)                     \
  TIDEWELL_REFUSED(add_##event, handler*, EventRegistrationToken*) \
  TIDEWELL_REFUSED(remove_##event, EventRegistrationToken)

class FakeWebView final : public ComObject<ICoreWebView2, IID_ICoreWebView2> {
 public:
  std::vector<std::wstring> navigations;
  int reloads = 0;
  Microsoft::WRL::ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
  bool process_failed_removed = false;
  std::vector<std::wstring> scripts;
  Microsoft::WRL::ComPtr<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;

  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    scripts.emplace_back(script);
    if (done != nullptr) done->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return Keep(navigation_completed, handler, token, 43);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
    navigation_completed.Reset();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return Keep(process_failed, handler, token, 42);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    process_failed_removed = token.value == 42;
    return S_OK;
  }

  // Not used by the host.
  TIDEWELL_REFUSED(get_Settings, ICoreWebView2Settings**)
  TIDEWELL_REFUSED(get_Source, LPWSTR*)
  TIDEWELL_REFUSED(NavigateToString, LPCWSTR)
  TIDEWELL_REFUSED_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  TIDEWELL_REFUSED_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  TIDEWELL_REFUSED_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  TIDEWELL_REFUSED_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  TIDEWELL_REFUSED_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  TIDEWELL_REFUSED_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  TIDEWELL_REFUSED_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  TIDEWELL_REFUSED_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  TIDEWELL_REFUSED(AddScriptToExecuteOnDocumentCreated, LPCWSTR,
                   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*)
  TIDEWELL_REFUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  TIDEWELL_REFUSED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                   ICoreWebView2CapturePreviewCompletedHandler*)
  TIDEWELL_REFUSED(PostWebMessageAsJson, LPCWSTR)
  TIDEWELL_REFUSED(PostWebMessageAsString, LPCWSTR)
  TIDEWELL_REFUSED_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  TIDEWELL_REFUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                   ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  TIDEWELL_REFUSED(get_BrowserProcessId, UINT32*)
  TIDEWELL_REFUSED(get_CanGoBack, BOOL*)
  TIDEWELL_REFUSED(get_CanGoForward, BOOL*)
  TIDEWELL_REFUSED(GoBack)
  TIDEWELL_REFUSED(GoForward)
  TIDEWELL_REFUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  TIDEWELL_REFUSED(Stop)
  TIDEWELL_REFUSED_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  TIDEWELL_REFUSED_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  TIDEWELL_REFUSED(get_DocumentTitle, LPWSTR*)
  TIDEWELL_REFUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  TIDEWELL_REFUSED(RemoveHostObjectFromScript, LPCWSTR)
  TIDEWELL_REFUSED(OpenDevToolsWindow)
  TIDEWELL_REFUSED_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  TIDEWELL_REFUSED(get_ContainsFullScreenElement, BOOL*)
  TIDEWELL_REFUSED_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  TIDEWELL_REFUSED(AddWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  TIDEWELL_REFUSED(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  TIDEWELL_REFUSED_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

 private:
  // Keeps `handler` as the event's one listener, registered under the token `value`.
  template <typename Handler>
  static HRESULT Keep(Microsoft::WRL::ComPtr<Handler>& listener, Handler* handler, EventRegistrationToken* token,
                      INT64 value) {
    listener = handler;
    token->value = value;
    return S_OK;
  }
};

// The second controller interface, which a current runtime offers: the host asks for it.
class FakeController final : public ComObject<ICoreWebView2Controller2, IID_ICoreWebView2Controller2> {
 public:
  explicit FakeController(HWND parent_window) : parent(parent_window), view(new FakeWebView()) {}
  HWND parent;
  Microsoft::WRL::ComPtr<FakeWebView> view;
  RECT bounds{};
  int bounds_set = 0;
  BOOL visible = FALSE;
  bool closed = false;
  std::optional<COREWEBVIEW2_COLOR> background;

  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    *out = background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    background = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view->AddRef();
    *out = view.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    ++bounds_set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    *out = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    *out = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }

  // Not used by the host.
  TIDEWELL_REFUSED(get_ZoomFactor, double*)
  TIDEWELL_REFUSED(put_ZoomFactor, double)
  TIDEWELL_REFUSED_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  TIDEWELL_REFUSED(SetBoundsAndZoomFactor, RECT, double)
  TIDEWELL_REFUSED_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  TIDEWELL_REFUSED_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  TIDEWELL_REFUSED_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  TIDEWELL_REFUSED_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  TIDEWELL_REFUSED(put_ParentWindow, HWND)
};

// What a double environment does when the host asks it for a controller.
struct ControllerPlan {
  HRESULT call = S_OK;        // CreateCoreWebView2Controller's own result
  HRESULT completion = S_OK;  // the result handed to the completion handler
};

class FakeEnvironment final : public ComObject<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  explicit FakeEnvironment(std::function<void(std::function<void()>)> deliver, ControllerPlan plan)
      : deliver_(std::move(deliver)), plan_(plan) {}
  // Successful controllers only, oldest first. The reference held here is what lets a case use the
  // plain pointer from LastController after the host has released its own.
  std::vector<Microsoft::WRL::ComPtr<FakeController>> controllers;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Checked before anything is queued, so a refused call leaves no work behind on the message
    // loop.
    if (FAILED(plan_.call)) return plan_.call;
    Microsoft::WRL::ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done = handler;
    // The work may run long after this call has returned. Holding references to both the
    // environment and the handler keeps them alive until then, even if the host has released them.
    Microsoft::WRL::ComPtr<FakeEnvironment> self = this;
    deliver_([self, done, parent_window] {
      // A failed completion passes a null controller and records none, so LastController does not
      // find one from this request.
      if (FAILED(self->plan_.completion)) {
        done->Invoke(self->plan_.completion, nullptr);
        return;
      }
      Microsoft::WRL::ComPtr<FakeController> controller;
      // Attach takes over the reference the object is born with. Assigning the raw pointer instead
      // would add a second one that nobody releases.
      controller.Attach(new FakeController(parent_window));
      // Recorded before the handler runs, so LastController already finds the controller while the
      // host is still inside its handler.
      self->controllers.push_back(controller);
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }

  // Not used by the host.
  TIDEWELL_REFUSED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**)
  TIDEWELL_REFUSED(get_BrowserVersionString, LPWSTR*)
  TIDEWELL_REFUSED_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)

 private:
  // Receives the work and either runs it in place or queues it. When it runs in place, the host's
  // handler is called before CreateCoreWebView2Controller has returned S_OK.
  std::function<void(std::function<void()>)> deliver_;
  ControllerPlan plan_;
};

// Event arguments a case builds itself to tell the host which process ended. Only the kind is
// carried.
class FakeProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Runs `work` from the calling thread's message loop, as the runtime delivers its results.
void DeliverFromMessageLoop(std::function<void()> work);

// What the double factory does on each call, in order; the last plan repeats.
struct EnvironmentPlan {
  HRESULT call = S_OK;        // the factory's own result
  HRESULT completion = S_OK;  // handed to the completion handler
  // With false the factory still returns S_OK, so nothing but the host's own time limit can end
  // the wait.
  bool complete = true;       // false: the handler is never called
  ControllerPlan controller;
};

// A factory of double environments that records every call.
class FakeEnvironmentFactory {
 public:
  // Needs at least one plan, since the last one is looked up by size minus one. By default results
  // come from the message loop, so the calling thread has to serve messages to receive them.
  explicit FakeEnvironmentFactory(std::vector<EnvironmentPlan> plans, bool from_message_loop = true)
      : plans_(std::move(plans)), from_message_loop_(from_message_loop) {}

  // The function returned holds a pointer to this object, so the object must stay in place,
  // neither moved nor destroyed, for as long as the host may call it.
  WebView2EnvironmentFactory Factory();

  // Counts refused and unanswered calls too, and also serves as the index of the next plan.
  int calls = 0;
  std::vector<std::wstring> user_data_folders;
  // Only environments whose creation succeeded, so there can be fewer of these than `calls`. With
  // the plans works, fails, works there are three calls and two environments.
  std::vector<Microsoft::WRL::ComPtr<FakeEnvironment>> environments;
  // The controller made last, or null.
  FakeController* LastController() const;

 private:
  std::vector<EnvironmentPlan> plans_;
  bool from_message_loop_;
};

// A docking that moves the window at once.
class NoSleep final : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds) override {}
};

// The host's window on double WebView2 objects, titled "Tidewell", 400 wide and docked at the
// right edge of the screen.
struct DockedFakePanel {
  FakeEnvironmentFactory environments{{EnvironmentPlan{}}};
  std::unique_ptr<WebView2Host> host;
  Win32WindowSystem windows;
  NoSleep sleeper;
  std::unique_ptr<WindowEdge> edge;
};
// Lives as long as the process, since the docking's window procedure calls into it; null when it
// could not be made, the checks saying why.
DockedFakePanel* NewDockedFakePanel(const WebView2HostSettings& settings);

#undef TIDEWELL_REFUSED_EVENT
#undef TIDEWELL_REFUSED

}  // namespace tidewell
