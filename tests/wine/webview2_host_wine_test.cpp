// The WebView2 host driven through the SDK's own interfaces: its window, the controller's
// bounds, navigation, creation failures and the browser process failing, with test doubles of
// the environment, controller and view handed in where the loader's factory would be.

#include "scoped_log.h"
#include "webview2_doubles.h"
#include "wine_check.h"

#include <algorithm>
#include <deque>

#include "desktop/embedded_ui.h"
#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"

using Microsoft::WRL::ComPtr;

namespace {

std::deque<std::function<void()>> pending;

void CALLBACK runPending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (pending.empty()) return;
  auto work = std::move(pending.front());
  pending.pop_front();
  work();
}

}  // namespace

void deliverFromMessageLoop(std::function<void()> work) {
  pending.push_back(std::move(work));
  SetTimer(nullptr, 0, 1, &runPending);
}

WebView2EnvironmentFactory FakeEnvironmentFactory::factory() {
  return [this](const wchar_t* folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const EnvironmentPlan plan = plans_[std::min(static_cast<size_t>(calls), plans_.size() - 1)];
    ++calls;
    userDataFolders.emplace_back(folder != nullptr ? folder : L"");
    if (FAILED(plan.call)) return plan.call;
    if (!plan.complete) return S_OK;
    std::function<void(std::function<void()>)> deliver = [](std::function<void()> work) { work(); };
    if (fromMessageLoop_) deliver = &deliverFromMessageLoop;
    ComPtr<FakeEnvironment> environment;
    if (SUCCEEDED(plan.completion)) {
      environment.Attach(new FakeEnvironment(deliver, plan.controller));
      environments.push_back(environment);
    }
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done = handler;
    deliver([done, environment, plan] { done->Invoke(plan.completion, environment.Get()); });
    return S_OK;
  };
}

FakeController* FakeEnvironmentFactory::lastController() const {
  for (auto it = environments.rbegin(); it != environments.rend(); ++it) {
    if (!(*it)->controllers.empty()) return (*it)->controllers.back().Get();
  }
  return nullptr;
}

namespace {

RECT clientRect(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r;
}

std::string describeRect(const RECT& r) { return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom); }

bool quitPending() {
  MSG message;
  return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

// Serves the thread's messages for a moment, so posted work and timers run.
void settle(DWORD ms = 100) {
  pumpUntil([] { return false; }, ms);
}

WebView2HostSettings hostSettings(const std::shared_ptr<Logger>& logger = nullptr) {
  WebView2HostSettings settings;
  settings.userDataFolder = temporaryDirectory() + L"tidewell-webview2-host";
  settings.creationLimit = std::chrono::seconds(5);
  settings.recreateDelay = std::chrono::milliseconds(50);
  settings.logger = logger;
  return settings;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class NoSleep final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds) override {}
};

class UsableRuntime final : public ViewRuntime {
 public:
  ViewRuntimeVerdict canUseEmbeddedWebView() override { return {true, {}}; }
};

class RecordingServices final : public DesktopServices {
 public:
  void showMessageBox(const std::string& caption, const std::string& text, unsigned) override {
    boxCaption = caption;
    boxText = text;
  }
  void openExternalBrowser(const std::string& address) override { browser = address; }
  void blockForever() override { blocked = true; }
  std::string boxCaption, boxText, browser;
  bool blocked = false;
};

}  // namespace

WINE_CASE(webview2_host, view_fills_the_client_area_and_follows_resizes_and_dpi_changes) {
  for (bool fromMessageLoop : {true, false}) {
    FakeEnvironmentFactory environments({EnvironmentPlan{}}, fromMessageLoop);
    WebView2Host host(environments.factory(), hostSettings());
    REQUIRE(host.create().has_value());
    HWND window = host.window();
    REQUIRE(window != nullptr);
    CHECK(IsWindowVisible(window));
    CHECK_EQ(environments.calls, 1);
    CHECK(environments.userDataFolders.at(0) == temporaryDirectory() + L"tidewell-webview2-host");
    FakeController* controller = environments.lastController();
    REQUIRE(controller != nullptr);
    CHECK(controller->parent == window);
    CHECK_EQ(controller->visible, TRUE);

    host.setTitle("Tidewell");
    host.setSize(400, 600);
    host.navigate("http://127.0.0.1:8080");
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    CHECK(std::wstring(title) == L"Tidewell");
    CHECK_EQ(describeRect(clientRect(window)), std::string("0,0,400,600"));
    CHECK_EQ(describeRect(controller->bounds), describeRect(clientRect(window)));
    REQUIRE_EQ(controller->view->navigations.size(), size_t{1});
    CHECK(controller->view->navigations[0] == L"http://127.0.0.1:8080");

    SetWindowPos(window, nullptr, 10, 20, 333, 777, SWP_NOZORDER | SWP_NOACTIVATE);
    settle(50);
    CHECK_EQ(describeRect(controller->bounds), describeRect(clientRect(window)));
    CHECK(clientRect(window).right < 333);  // the frame takes its share

    // Moved to a monitor at 150 %: the window takes the rectangle Windows suggests and the
    // view follows the new client area.
    RECT suggested{50, 40, 50 + 640, 40 + 700};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    GetWindowRect(window, &outer);
    CHECK_EQ(describeRect(outer), describeRect(suggested));
    CHECK_EQ(describeRect(controller->bounds), describeRect(clientRect(window)));

    host.destroy();
    CHECK(!IsWindow(window));
    CHECK(controller->closed);
    CHECK(!quitPending());
  }
}

WINE_CASE(webview2_host, creation_failures_close_the_window_and_say_why) {
  struct Case {
    const char* name;
    EnvironmentPlan plan;
    std::string expected;
  };
  const HRESULT noRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const Case cases[] = {
      {"factory refuses", {E_ACCESSDENIED}, std::string(EnvironmentFailed) + "*0x80070005"},
      {"environment fails", {S_OK, noRuntime}, std::string(EnvironmentFailed) + "*0x80070002"},
      {"controller call fails", {S_OK, S_OK, true, {E_FAIL, S_OK}}, std::string(ControllerFailed) + "*0x80004005"},
      {"controller fails", {S_OK, S_OK, true, {S_OK, E_ABORT}}, std::string(ControllerFailed) + "*0x80004004"},
      {"nothing ever comes back", {S_OK, S_OK, false}, CreationTimedOut},
  };
  for (const auto& c : cases) {
    FakeEnvironmentFactory environments({c.plan});
    WebView2HostSettings settings = hostSettings();
    settings.creationLimit = std::chrono::milliseconds(300);
    WebView2Host host(environments.factory(), settings);
    auto created = host.create();
    REQUIRE(!created.has_value());
    const std::string text = created.error().message();
    // "prefix*code": the fixed text, then the system's words for the HRESULT and the HRESULT.
    const size_t star = c.expected.find('*');
    bool matches = star == std::string::npos ? text == c.expected
                                             : text.starts_with(c.expected.substr(0, star)) &&
                                                   text.find(c.expected.substr(star + 1)) != std::string::npos;
    CHECK_EQ(fmt::format("{}: {}", c.name, matches ? "matches" : text), fmt::format("{}: matches", c.name));
    // No dead window is left, and nothing ends the thread's message loop (the fallback's
    // message box runs one).
    CHECK(host.window() == nullptr);
    CHECK(FindWindowW(PanelWindowClass, nullptr) == nullptr);
    CHECK(!quitPending());
  }
}

WINE_CASE(webview2_host, creation_failure_falls_back_to_the_browser_with_the_reason) {
  FakeEnvironmentFactory environments({EnvironmentPlan{S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}});
  ScopedLog log;
  WebView2Host host(environments.factory(), hostSettings(log.logger));
  UsableRuntime runtime;
  RecordingServices services;
  Win32WindowSystem windows;
  NoSleep sleeper;
  WindowEdge edge(windows, sleeper, [](std::function<void()>) {});
  DesktopPlatform platform{runtime, host, services, windows, edge, sleeper, [](std::function<void()>) {}};
  runEmbeddedUIOn(platform, ":18080", UiSettings{log.logger, 0, 0, {}});

  CHECK(services.blocked);
  CHECK_EQ(services.browser, std::string("http://127.0.0.1:18080"));
  CHECK_EQ(services.boxCaption, std::string(FallbackCaption));
  const std::string reasonStart = std::string(ViewCreateFailed) + EnvironmentFailed;
  CHECK(services.boxText.find(reasonStart) != std::string::npos);
  CHECK(services.boxText.find("0x80070002") != std::string::npos);
  CHECK(log.text().find("WebView2 不可用，改用系统浏览器: " + reasonStart) != std::string::npos);
  CHECK(FindWindowW(PanelWindowClass, nullptr) == nullptr);
  CHECK(!quitPending());
}

WINE_CASE(webview2_host, process_failures_bring_the_view_back) {
  // The first creation works, the one after the browser process dies fails once and is
  // tried again, the next works.
  const HRESULT gone = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  FakeEnvironmentFactory environments({EnvironmentPlan{}, EnvironmentPlan{S_OK, gone}, EnvironmentPlan{}});
  ScopedLog log;
  WebView2Host host(environments.factory(), hostSettings(log.logger));
  REQUIRE(host.create().has_value());
  host.setTitle("Tidewell");
  host.navigate("http://127.0.0.1:8080");
  ComPtr<FakeController> first = environments.lastController();
  REQUIRE(first != nullptr);

  // The page's process ends: the page is loaded again in the same view.
  ComPtr<FakeProcessFailedArgs> renderGone;
  renderGone.Attach(new FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  REQUIRE(first->view->processFailed != nullptr);
  first->view->processFailed->Invoke(first->view.Get(), renderGone.Get());
  CHECK_EQ(first->view->reloads, 1);
  CHECK(!first->closed);
  CHECK_EQ(countOf(log.text(), ProcessFailedLine), size_t{1});

  // The browser process ends: a new environment and controller, the page opened again.
  ComPtr<FakeProcessFailedArgs> browserGone;
  browserGone.Attach(new FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  first->view->processFailed->Invoke(first->view.Get(), browserGone.Get());
  CHECK(pumpUntil([&] { return environments.calls == 3 && environments.lastController() != first.Get(); }, 5000));
  settle(50);
  CHECK(first->closed);
  CHECK(first->view->processFailedRemoved);
  FakeController* second = environments.lastController();
  REQUIRE(second != nullptr);
  REQUIRE(second != first.Get());
  CHECK_EQ(second->visible, TRUE);
  CHECK_EQ(describeRect(second->bounds), describeRect(clientRect(host.window())));
  REQUIRE_EQ(second->view->navigations.size(), size_t{1});
  CHECK(second->view->navigations[0] == L"http://127.0.0.1:8080");
  CHECK(IsWindowVisible(host.window()));
  // Each failure is logged once: the two process failures and the failed re-creation.
  const std::string text = log.text();
  CHECK_EQ(countOf(text, ProcessFailedLine), size_t{2});
  CHECK_EQ(countOf(text, RecreateFailedLine), size_t{1});
  CHECK(text.find(std::string(RecreateFailedLine) + " " + EnvironmentFailed) != std::string::npos);
  CHECK(!quitPending());
}

WINE_CASE(webview2_host, close_ends_the_loop_before_docking_and_collapses_after) {
  // Not docked yet: the close button closes the window and run() returns.
  {
    FakeEnvironmentFactory environments({EnvironmentPlan{}});
    WebView2Host host(environments.factory(), hostSettings());
    REQUIRE(host.create().has_value());
    HWND window = host.window();
    PostMessageW(window, WM_CLOSE, 0, 0);
    host.run();
    CHECK(!IsWindow(window));
    CHECK(host.window() == nullptr);
  }

  // Docked: the close button collapses the panel to the strip, and the window stays.
  FakeEnvironmentFactory environments({EnvironmentPlan{}});
  // Lives as long as the process: the docking's window procedure calls into it.
  auto* host = new WebView2Host(environments.factory(), hostSettings());
  REQUIRE(host->create().has_value());
  host->setTitle("Tidewell");
  host->setSize(400, 600);
  auto* windows = new Win32WindowSystem();
  auto* sleeper = new NoSleep();
  auto* edge = new WindowEdge(*windows, *sleeper, [](std::function<void()>) {});
  edge->setupTidewellWindowEdge("Tidewell", 400);
  REQUIRE_EQ(edge->dockedWindow(), reinterpret_cast<WindowHandle>(host->window()));

  FakeController* controller = environments.lastController();
  REQUIRE(controller != nullptr);
  CHECK_EQ(clientRect(host->window()).right, 400L);
  CHECK_EQ(describeRect(controller->bounds), describeRect(clientRect(host->window())));

  CHECK_EQ(SendMessageW(host->window(), WM_CLOSE, 0, 0), LRESULT{0});
  settle(50);
  CHECK(IsWindow(host->window()));
  CHECK(edge->isCollapsed());
  CHECK(!quitPending());
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(host->window(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT outer{};
  GetWindowRect(host->window(), &outer);
  CHECK_EQ(outer.left, monitor.rcMonitor.right - PeekStripWidth);
  CHECK_EQ(describeRect(controller->bounds), describeRect(clientRect(host->window())));

  // A DPI change while docked: the window is docked anew at the new DPI (Wine reports the
  // same DPI for the window, so the place is the same), collapsed as it was.
  RECT suggested{0, 0, 700, 500};
  SendMessageW(host->window(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(host->window(), &outer);
  CHECK_EQ(outer.left, monitor.rcMonitor.right - PeekStripWidth);
  CHECK_EQ(clientRect(host->window()).right, 400L);
  CHECK(edge->isCollapsed());
}
