// The WebView2 host driven through the SDK's own interfaces: its window, the controller's
// bounds, navigation, creation failures and the browser process failing, with test doubles of
// the environment, controller and view handed in where the loader's factory would be.

#include "scoped_log.h"
#include "webview2_doubles.h"
#include "wine_check.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include "desktop/embedded_ui.h"
#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"

namespace tidewell {

using Microsoft::WRL::ComPtr;

namespace {

// Completions waiting for delivery, oldest first, shared by all double factories and environments
// of the process. There is no lock: work is queued and run on the thread that pumps its messages.
std::deque<std::function<void()>> pending;

// Runs the oldest queued item. A timer repeats until it is killed, so it goes first and each one
// serves a single item. The item leaves the queue before it runs because it may queue more:
// completing an environment lets the host ask for a controller, which comes back through
// DeliverFromMessageLoop.
void CALLBACK RunPending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (pending.empty()) return;
  auto work = std::move(pending.front());
  pending.pop_front();
  work();
}

}  // namespace

void DeliverFromMessageLoop(std::function<void()> work) {
  pending.push_back(std::move(work));
  // With no window, SetTimer ignores the id 0 and makes a new timer on each call, so two queued
  // items get two timers. The callback runs when this thread dispatches WM_TIMER; without a
  // message loop the work stays queued.
  SetTimer(nullptr, 0, 1, &RunPending);
}

// The returned function keeps `this`, so the factory object must outlive any host that may still
// create an environment. The cases declare it before the host for that reason.
WebView2EnvironmentFactory FakeEnvironmentFactory::Factory() {
  return [this](const wchar_t* folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Chosen before the count goes up: with three plans, calls 0, 1 and 2 take plans 0, 1 and 2,
    // and a fourth call takes min(3, 2) = 2 again. The list must hold at least one plan, since
    // size() - 1 wraps around on an empty one.
    const EnvironmentPlan plan = plans_[std::min(static_cast<size_t>(calls), plans_.size() - 1)];
    ++calls;
    user_data_folders.emplace_back(folder != nullptr ? folder : L"");
    // A refused call is still counted and its folder recorded, but the handler is not invoked.
    if (FAILED(plan.call)) return plan.call;
    // Success without a completion: the host has to give up by its own creation limit.
    if (!plan.complete) return S_OK;
    // By default the handler runs inside the factory call, before the factory has returned S_OK to
    // the host.
    std::function<void(std::function<void()>)> deliver = [](std::function<void()> work) { work(); };
    if (from_message_loop_) deliver = &DeliverFromMessageLoop;
    ComPtr<FakeEnvironment> environment;
    // On a failed completion the environment stays null and is not recorded, so the handler gets
    // the failure with a null pointer. Attach takes over the one reference the object is made
    // with; a plain assignment would add a second and leak it.
    if (SUCCEEDED(plan.completion)) {
      environment.Attach(new FakeEnvironment(deliver, plan.controller));
      environments.push_back(environment);
    }
    // Holds a reference to the handler until the delivery, which may come long after this call has
    // returned. The lambda copies what it needs for the same reason.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done = handler;
    deliver([done, environment, plan] { done->Invoke(plan.completion, environment.Get()); });
    return S_OK;
  };
}

// Searches backwards past environments without a controller: the newest may have failed to make
// one or still be waiting for it. The pointer is borrowed; the environment in the list keeps the
// controller alive.
FakeController* FakeEnvironmentFactory::LastController() const {
  for (auto it = environments.rbegin(); it != environments.rend(); ++it) {
    if (!(*it)->controllers.empty()) return (*it)->controllers.back().Get();
  }
  return nullptr;
}

// The order matters: the window must exist and carry its title before the docking, which is asked
// for "Tidewell", and the check on DockedWindow() proves that it took this host's window and not
// another of that title.
DockedFakePanel* NewDockedFakePanel(const WebView2HostSettings& settings) {
  auto* panel = new DockedFakePanel();
  panel->host = std::make_unique<WebView2Host>(panel->environments.Factory(), settings);
  if (!CHECK(panel->host->Create().has_value())) return nullptr;
  panel->host->SetTitle("Tidewell");
  panel->host->SetSize(400, 600);
  // The task runner drops whatever it is given, so no background task of the docking moves the
  // panel while a case looks at it.
  panel->edge = std::make_unique<WindowEdge>(panel->windows, panel->sleeper, [](StoppableTask) {});
  panel->edge->DockAtRightEdge("Tidewell", 400);
  if (!CHECK_EQ(panel->edge->DockedWindow(), reinterpret_cast<WindowHandle>(panel->host->Window()))) return nullptr;
  return panel;
}

namespace {

RECT ClientRect(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r;
}

// RECT has no comparison of its own; as text, such as "0,0,400,600", two of them can be compared
// and a failed check shows both.
std::string DescribeRect(const RECT& r) { return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom); }

// Looks for WM_QUIT without removing it. A quit left behind by a host would end the next message
// loop on this thread, in a later case or in a message box.
bool QuitPending() {
  MSG message;
  return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

// Serves the thread's messages for a moment, so posted work and timers run.
void Settle(DWORD ms = 100) {
  // The condition is never met, so PumpUntil serves messages for the whole time.
  PumpUntil([] { return false; }, ms);
}

// The short delay lets a failed re-creation be retried well within the 5 s a case waits for it,
// and the creation limit keeps a creation that hangs from stalling the run.
WebView2HostSettings HostSettings(const std::shared_ptr<Logger>& logger = nullptr) {
  WebView2HostSettings settings;
  settings.user_data_folder = TemporaryDirectory() + L"tidewell-webview2-host";
  settings.creation_limit = std::chrono::seconds(5);
  settings.recreate_delay = std::chrono::milliseconds(50);
  settings.logger = logger;
  return settings;
}

// Says yes, so that RunEmbeddedUiOn gets as far as creating the host and the failure under test
// comes from there.
class UsableRuntime final : public ViewRuntime {
 public:
  ViewRuntimeVerdict CanUseEmbeddedWebView() override { return {true, {}}; }
};

// Records what the staff would see. BlockForever returns at once, or RunEmbeddedUiOn would not
// come back to the case; an empty box_kind means that no box was shown.
class RecordingServices final : public DesktopServices {
 public:
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override {
    box_caption = caption;
    box_text = text;
    box_kind = kind;
  }
  void OpenExternalBrowser(const std::string& address) override { browser = address; }
  void BlockForever() override { blocked = true; }
  std::string box_caption, box_text, browser;
  std::optional<MessageKind> box_kind;
  bool blocked = false;
};

}  // namespace

WINE_CASE(webview2_host, starts_on_the_panel_colour_and_tells_the_page_when_it_collapses) {
  FakeEnvironmentFactory environments({EnvironmentPlan{}}, true);
  WebView2Host host(environments.Factory(), HostSettings());
  REQUIRE(host.Create().has_value());
  // Both completions come from timers here, yet the controller must be there once Create()
  // returns: it has to serve messages while it waits.
  FakeController* controller = environments.LastController();
  REQUIRE(controller != nullptr);
  REQUIRE(controller->background.has_value());
  CHECK_EQ(fmt::format("{},{},{},{}", controller->background->A, controller->background->R, controller->background->G,
                       controller->background->B),
           fmt::format("255,{},{},{}", kPanelBackground.red, kPanelBackground.green, kPanelBackground.blue));
  // What shows where the view does not cover yet: the panel's colour, not white.
  Settle(50);
  HDC screen = GetDC(host.Window());
  // The double view paints nothing, so this pixel is the window's own background.
  CHECK_EQ(GetPixel(screen, 5, 5), RGB(kPanelBackground.red, kPanelBackground.green, kPanelBackground.blue));
  ReleaseDC(host.Window(), screen);

  // The factory's list keeps the controller and its view alive, so the page can still be read
  // after the host is destroyed.
  FakeWebView& page = *controller->view.Get();
  REQUIRE(page.navigation_completed);
  // Told from another thread, as the docking's watcher does; the script runs on the window's.
  std::thread watcher([&] { host.TellPageCollapsed(true); });
  // join() serves no messages, so TellPageCollapsed must not wait for the window's thread, or the
  // case would hang here. The script arrives in the PumpUntil that follows.
  watcher.join();
  CHECK(PumpUntil([&] { return page.scripts.size() == 1; }, 2000));
  host.TellPageCollapsed(false);
  CHECK(PumpUntil([&] { return page.scripts.size() == 2; }, 2000));
  REQUIRE_EQ(page.scripts.size(), size_t{2});
  // The `&&` guard makes the script do nothing on a page that has not defined the function.
  CHECK(page.scripts[0] == L"window.tidewellPanelCollapsed && window.tidewellPanelCollapsed(true)");
  CHECK(page.scripts[1] == L"window.tidewellPanelCollapsed && window.tidewellPanelCollapsed(false)");

  // A page loaded afresh while collapsed is told again; one loaded while open is not.
  page.navigation_completed->Invoke(&page, nullptr);
  // The last state told was false, so the count stays at 2. No pumping is needed: the handler is
  // called directly on the window's thread.
  CHECK_EQ(page.scripts.size(), size_t{2});
  host.TellPageCollapsed(true);
  CHECK(PumpUntil([&] { return page.scripts.size() == 3; }, 2000));
  page.navigation_completed->Invoke(&page, nullptr);
  REQUIRE_EQ(page.scripts.size(), size_t{4});
  CHECK(page.scripts[3] == L"window.tidewellPanelCollapsed && window.tidewellPanelCollapsed(true)");
  host.Destroy();
  // A window gone takes no more messages; telling it is harmless.
  host.TellPageCollapsed(false);
  CHECK_EQ(page.scripts.size(), size_t{4});
}

WINE_CASE(webview2_host, view_fills_the_client_area_and_follows_resizes_and_dpi_changes) {
  // Once with completions from the message loop and once with them nested inside the factory call,
  // where the controller is made before that call returns. The host must cope with both orders.
  for (bool from_message_loop : {true, false}) {
    FakeEnvironmentFactory environments({EnvironmentPlan{}}, from_message_loop);
    WebView2Host host(environments.Factory(), HostSettings());
    REQUIRE(host.Create().has_value());
    HWND window = host.Window();
    REQUIRE(window != nullptr);
    CHECK(IsWindowVisible(window));
    CHECK_EQ(environments.calls, 1);
    CHECK(environments.user_data_folders.at(0) == TemporaryDirectory() + L"tidewell-webview2-host");
    FakeController* controller = environments.LastController();
    REQUIRE(controller != nullptr);
    CHECK(controller->parent == window);
    CHECK_EQ(controller->visible, TRUE);

    host.SetTitle("Tidewell");
    host.SetSize(400, 600);
    host.Navigate("http://127.0.0.1:8080");
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    CHECK(std::wstring(title) == L"Tidewell");
    // SetSize gives the client area, so the view gets the full 400 by 600. SetWindowPos below sets
    // the outer size, frame included.
    CHECK_EQ(DescribeRect(ClientRect(window)), std::string("0,0,400,600"));
    CHECK_EQ(DescribeRect(controller->bounds), DescribeRect(ClientRect(window)));
    REQUIRE_EQ(controller->view->navigations.size(), size_t{1});
    CHECK(controller->view->navigations[0] == L"http://127.0.0.1:8080");

    SetWindowPos(window, nullptr, 10, 20, 333, 777, SWP_NOZORDER | SWP_NOACTIVATE);
    Settle(50);
    CHECK_EQ(DescribeRect(controller->bounds), DescribeRect(ClientRect(window)));
    CHECK(ClientRect(window).right < 333);  // the frame takes its share

    // Moved to a monitor at 150 %: the window takes the rectangle Windows suggests and the
    // view follows the new client area.
    RECT suggested{50, 40, 50 + 640, 40 + 700};
    // 144 is 150 % of the base 96 DPI, given for both axes. SendMessageW returns after the window
    // procedure has run, so the new rectangle, 50,40,690,740, can be read at once.
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    GetWindowRect(window, &outer);
    CHECK_EQ(DescribeRect(outer), DescribeRect(suggested));
    CHECK_EQ(DescribeRect(controller->bounds), DescribeRect(ClientRect(window)));

    host.Destroy();
    CHECK(!IsWindow(window));
    CHECK(controller->closed);
    CHECK(!QuitPending());
  }
}

WINE_CASE(webview2_host, creation_failures_close_the_window_and_say_why) {
  struct Case {
    const char* name;
    EnvironmentPlan plan;
    std::string expected;
  };
  const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The plan's fields are the factory's result, the environment's completion, whether it completes
  // at all, then the same two results for the controller. In the third row the environment arrives
  // and its controller call itself returns E_FAIL; in the fourth that call succeeds and the
  // handler gets E_ABORT.
  const Case cases[] = {
      {"factory refuses", {E_ACCESSDENIED}, "创建 WebView2 环境失败: *0x80070005"},
      {"environment fails", {S_OK, no_runtime}, "创建 WebView2 环境失败: *0x80070002"},
      {"controller call fails", {S_OK, S_OK, true, {E_FAIL, S_OK}}, "创建 WebView2 控件失败: *0x80004005"},
      {"controller fails", {S_OK, S_OK, true, {S_OK, E_ABORT}}, "创建 WebView2 控件失败: *0x80004004"},
      {"nothing ever comes back", {S_OK, S_OK, false}, "WebView2 在限定时间内未就绪"},
  };
  for (const auto& c : cases) {
    FakeEnvironmentFactory environments({c.plan});
    WebView2HostSettings settings = HostSettings();
    // The last row waits out the whole limit, so it is kept short.
    settings.creation_limit = std::chrono::milliseconds(300);
    WebView2Host host(environments.Factory(), settings);
    auto created = host.Create();
    REQUIRE(!created.has_value());
    const std::string text = created.error().Message();
    // "prefix*code": the fixed text, then the system's words for the HRESULT and the HRESULT.
    const size_t star = c.expected.find('*');
    // For "创建 WebView2 环境失败: *0x80070005" the text must begin with the part before the star and
    // contain 0x80070005 somewhere; the system's words between them vary. Without a star the whole
    // text must be equal.
    bool matches = star == std::string::npos ? text == c.expected
                                             : text.starts_with(c.expected.substr(0, star)) &&
                                                   text.find(c.expected.substr(star + 1)) != std::string::npos;
    // The case's name stands on both sides, so a failed check prints which row it was and the text
    // it got.
    CHECK_EQ(fmt::format("{}: {}", c.name, matches ? "matches" : text), fmt::format("{}: matches", c.name));
    // No dead window is left, and nothing ends the thread's message loop (the fallback's
    // message box runs one).
    CHECK(host.Window() == nullptr);
    // The search covers the top-level windows of the whole desktop, so a panel left open elsewhere
    // fails this check too.
    CHECK(FindWindowW(kPanelWindowClass, nullptr) == nullptr);
    CHECK(!QuitPending());
  }
}

WINE_CASE(webview2_host, creation_failure_falls_back_to_the_browser_with_the_reason) {
  FakeEnvironmentFactory environments({EnvironmentPlan{S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}});
  // Declared before the host, so the host that was given this logger is gone before the log file
  // is deleted.
  ScopedLog log;
  WebView2Host host(environments.Factory(), HostSettings(log.logger));
  UsableRuntime runtime;
  RecordingServices services;
  Win32WindowSystem windows;
  NoSleep sleeper;
  WindowEdge edge(windows, sleeper, [](StoppableTask) {});
  DesktopPlatform platform{runtime, host, services, windows, edge, sleeper, [](StoppableTask) {}};
  RunEmbeddedUiOn(platform, ":18080", UiSettings{log.logger, 0, 0, {}});

  CHECK(services.blocked);
  CHECK_EQ(services.browser, std::string("http://127.0.0.1:18080"));
  CHECK_EQ(services.box_caption, std::string("WebView2 提示"));
  CHECK(services.box_kind == MessageKind::kInformation);
  // The same reason must reach both the staff's box and the log.
  const std::string reason_start = "内置窗口创建失败：创建 WebView2 环境失败: ";
  CHECK(services.box_text.find(reason_start) != std::string::npos);
  CHECK(services.box_text.find("0x80070002") != std::string::npos);
  CHECK(log.Text().find("WebView2 不可用，改用系统浏览器: " + reason_start) != std::string::npos);
  CHECK(FindWindowW(kPanelWindowClass, nullptr) == nullptr);
  CHECK(!QuitPending());
}

WINE_CASE(webview2_host, process_failures_bring_the_view_back) {
  // The first creation works, the one after the browser process dies fails once and is
  // tried again, the next works.
  const HRESULT gone = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  FakeEnvironmentFactory environments({EnvironmentPlan{}, EnvironmentPlan{S_OK, gone}, EnvironmentPlan{}});
  ScopedLog log;
  WebView2Host host(environments.Factory(), HostSettings(log.logger));
  REQUIRE(host.Create().has_value());
  host.SetTitle("Tidewell");
  host.Navigate("http://127.0.0.1:8080");
  // An owned reference, so that comparing addresses with a later controller stays meaningful and
  // the old one can be examined after its replacement.
  ComPtr<FakeController> first = environments.LastController();
  REQUIRE(first != nullptr);

  // The page's process ends: the page is loaded again in the same view.
  ComPtr<FakeProcessFailedArgs> render_gone;
  render_gone.Attach(new FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  REQUIRE(first->view->process_failed != nullptr);
  first->view->process_failed->Invoke(first->view.Get(), render_gone.Get());
  CHECK_EQ(first->view->reloads, 1);
  CHECK(!first->closed);
  CHECK_EQ(CountOf(log.Text(), "WebView2 进程异常退出，正在恢复内置窗口:"), size_t{1});

  // The browser process ends: a new environment and controller, the page opened again.
  ComPtr<FakeProcessFailedArgs> browser_gone;
  browser_gone.Attach(new FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  first->view->process_failed->Invoke(first->view.Get(), browser_gone.Get());
  // The count reaches 3 as soon as the factory is called, while its completions still wait for
  // timers. Until the new controller exists LastController() passes over the new environment and
  // returns the first, hence the second condition.
  CHECK(PumpUntil([&] { return environments.calls == 3 && environments.LastController() != first.Get(); }, 5000));
  Settle(50);
  CHECK(first->closed);
  // Set when the host gives back the very token it got on registering, 42; another token would
  // leave it false.
  CHECK(first->view->process_failed_removed);
  FakeController* second = environments.LastController();
  REQUIRE(second != nullptr);
  REQUIRE(second != first.Get());
  CHECK_EQ(second->visible, TRUE);
  CHECK_EQ(DescribeRect(second->bounds), DescribeRect(ClientRect(host.Window())));
  // The case does not navigate again: the host has to remember the address and open it in the new
  // view itself.
  REQUIRE_EQ(second->view->navigations.size(), size_t{1});
  CHECK(second->view->navigations[0] == L"http://127.0.0.1:8080");
  CHECK(IsWindowVisible(host.Window()));
  // Each failure is logged once: the two process failures and the failed re-creation.
  const std::string text = log.Text();
  CHECK_EQ(CountOf(text, "WebView2 进程异常退出，正在恢复内置窗口:"), size_t{2});
  CHECK(text.find("WebView2 内置窗口恢复失败，稍后重试: 创建 WebView2 环境失败: ") != std::string::npos);
  CHECK_EQ(CountOf(text, "WebView2 内置窗口恢复失败，稍后重试:"), size_t{1});
  CHECK(!QuitPending());
}

WINE_CASE(webview2_host, close_ends_the_loop_before_docking_and_collapses_after) {
  // Not docked yet: the close button closes the window and Run() returns.
  {
    FakeEnvironmentFactory environments({EnvironmentPlan{}});
    WebView2Host host(environments.Factory(), HostSettings());
    REQUIRE(host.Create().has_value());
    HWND window = host.Window();
    // Posted, not sent, so the message waits in the queue until the loop in Run() takes it.
    PostMessageW(window, WM_CLOSE, 0, 0);
    host.Run();
    CHECK(!IsWindow(window));
    CHECK(host.Window() == nullptr);
  }

  // Docked: the close button collapses the panel to the strip, and the window stays.
  DockedFakePanel* panel = NewDockedFakePanel(HostSettings());
  REQUIRE(panel != nullptr);
  WebView2Host* host = panel->host.get();
  WindowEdge* edge = panel->edge.get();

  FakeController* controller = panel->environments.LastController();
  REQUIRE(controller != nullptr);
  CHECK_EQ(ClientRect(host->Window()).right, 400L);
  CHECK_EQ(DescribeRect(controller->bounds), DescribeRect(ClientRect(host->Window())));

  // The result 0 means the message was handled; the default procedure would destroy the window.
  CHECK_EQ(SendMessageW(host->Window(), WM_CLOSE, 0, 0), LRESULT{0});
  Settle(50);
  CHECK(IsWindow(host->Window()));
  CHECK(edge->IsCollapsed());
  // Also catches a WM_QUIT that Run() in the first part might have left in the queue.
  CHECK(!QuitPending());
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(host->Window(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT outer{};
  GetWindowRect(host->Window(), &outer);
  // Collapsing moves the window and does not shrink it: its left edge stands one strip's width
  // inside the monitor and the rest lies beyond the right edge.
  CHECK_EQ(outer.left, monitor.rcMonitor.right - kPeekStripWidth);
  CHECK_EQ(DescribeRect(controller->bounds), DescribeRect(ClientRect(host->Window())));

  // A DPI change while docked: the window is docked anew at the new DPI (Wine reports the
  // same DPI for the window, so the place is the same), collapsed as it was.
  RECT suggested{0, 0, 700, 500};
  // 96 is 100 %. The suggested rectangle is unlike the docked place on purpose: an undocked window
  // takes it, while this one must keep its strip position and its client width of 400.
  SendMessageW(host->Window(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(host->Window(), &outer);
  CHECK_EQ(outer.left, monitor.rcMonitor.right - kPeekStripWidth);
  CHECK_EQ(ClientRect(host->Window()).right, 400L);
  CHECK(edge->IsCollapsed());
}

}  // namespace tidewell
