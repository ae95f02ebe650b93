// A real top-level window titled "Tidewell", docked by the shared logic on the user32 layer.

#include "wine_check.h"

#include <atomic>
#include <map>
#include <thread>

#include "desktop/platform/windows/edge_window_proc.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/platform/windows/windows_desktop_services.h"
#include "desktop/window_edge.h"

namespace tidewell {

namespace {

constexpr int kClientWidth = 400;

// Messages that reached the window's own procedure, i.e. were passed on by the docking.
std::map<UINT, int> passed_on;

LRESULT CALLBACK OriginalProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  ++passed_on[message];
  // Distinguishable from the docking's own answer (MA_ACTIVATE).
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcW(window, message, first, second);
}

HWND CreateTopLevel(const wchar_t* title) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = OriginalProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"TidewellWineTest";
    RegisterClassExW(&window_class);
    registered = true;
  }
  return CreateWindowExW(0, L"TidewellWineTest", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 300, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

RECT MonitorOf(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcMonitor;
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// The docked window, set up once per process: the window procedure can be replaced once.
struct Docked {
  HWND window = nullptr;
  // All live as long as the process: the peek-strip watcher keeps using them.
  Win32WindowSystem* windows = new Win32WindowSystem();
  RealSleeper* sleeper = new RealSleeper();
  TaskRunner* tasks = new TaskRunner();
  WindowEdge* edge = new WindowEdge(*windows, *sleeper, tasks->Launcher());
  bool setup_finished = false;
};

Docked& SharedDocked() {
  static Docked* d = [] {
    auto* d = new Docked();
    // Near misses that an exact, case-sensitive search must pass over.
    CreateTopLevel(L"tidewell");
    CreateTopLevel(L"Tidewell ");
    d->window = CreateTopLevel(L"Tidewell");
    CreateTopLevel(L"Tidewell 2");
    std::atomic<bool> finished{false};
    std::thread setup([d, &finished] {
      d->edge->DockAtRightEdge("Tidewell", kClientWidth);
      finished = true;
    });
    // The set-up's calls on the window are served by this thread's message loop.
    d->setup_finished = PumpUntil([&] { return finished.load(); }, 15000);
    setup.join();
    PumpUntil([] { return false; }, 100);
    return d;
  }();
  return *d;
}

bool CollapseWithClose(Docked& d) {
  LRESULT result = SendMessageW(d.window, WM_CLOSE, 0, 0);
  return result == 0 && d.edge->IsCollapsed();
}

}  // namespace

WINE_CASE(docking, window_found_by_exact_title_and_docked_at_the_right_edge) {
  Docked& d = SharedDocked();
  REQUIRE(d.window != nullptr);
  REQUIRE(d.setup_finished);
  CHECK_EQ(d.windows->FindWindowByTitle("Tidewell"), reinterpret_cast<WindowHandle>(d.window));
  REQUIRE_EQ(d.edge->DockedWindow(), reinterpret_cast<WindowHandle>(d.window));
  CHECK(!d.edge->IsCollapsed());

  // The replacement procedure is in place and passes on to the window's own.
  CHECK(GetWindowLongPtrW(d.window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&EdgeWindowProc));
  CHECK(edge_prev_proc.load() == &OriginalProc);

  RECT monitor = MonitorOf(d.window);
  RECT outer = WindowRect(d.window);
  RECT client{};
  GetClientRect(d.window, &client);
  CHECK_EQ(outer.right, monitor.right);
  CHECK_EQ(outer.top, monitor.top);
  CHECK_EQ(client.right - client.left, static_cast<LONG>(kClientWidth));
  // Full height: the frame reaches below the monitor's bottom edge. (The window's default
  // maximum tracking size caps the outer height, so the client area can fall a frame short.)
  CHECK(outer.bottom > monitor.bottom);
  CHECK(IsWindowVisible(d.window));
}

WINE_CASE(docking, close_is_swallowed_and_collapses_to_28_visible_pixels) {
  Docked& d = SharedDocked();
  REQUIRE(d.setup_finished);
  passed_on.clear();
  CHECK_EQ(SendMessageW(d.window, WM_CLOSE, 0, 0), LRESULT{0});
  CHECK(IsWindow(d.window));
  CHECK(IsWindowVisible(d.window));
  CHECK_EQ(passed_on[WM_CLOSE], 0);
  CHECK(d.edge->IsCollapsed());

  RECT monitor = MonitorOf(d.window);
  RECT outer = WindowRect(d.window);
  CHECK_EQ(outer.left, monitor.right - kPeekStripWidth);
  CHECK_EQ(outer.top, monitor.top);
  LONG visible = std::min(outer.right, monitor.right) - std::max(outer.left, monitor.left);
  CHECK_EQ(visible, static_cast<LONG>(kPeekStripWidth));
  // Same size as expanded: only moved.
  RECT client{};
  GetClientRect(d.window, &client);
  CHECK_EQ(client.right - client.left, static_cast<LONG>(kClientWidth));
}

WINE_CASE(docking, click_messages_expand_the_collapsed_window) {
  Docked& d = SharedDocked();
  REQUIRE(d.setup_finished);
  struct Case {
    const char* name;
    UINT message;
    WPARAM first;
  };
  const Case cases[] = {
      {"WM_MOUSEACTIVATE", WM_MOUSEACTIVATE, 0},
      // On the border: a press on the caption would start the system's modal move loop.
      {"WM_NCLBUTTONDOWN", WM_NCLBUTTONDOWN, HTBORDER},
      {"WM_LBUTTONDOWN", WM_LBUTTONDOWN, MK_LBUTTON},
      {"WM_PARENTNOTIFY with a left press", WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 0)},
  };
  RECT monitor = MonitorOf(d.window);
  for (const auto& c : cases) {
    REQUIRE(CollapseWithClose(d));
    passed_on.clear();
    LRESULT result = SendMessageW(d.window, c.message, c.first, 0);
    CHECK_EQ(fmt::format("{} expanded: {}", c.name, !d.edge->IsCollapsed()), fmt::format("{} expanded: true", c.name));
    CHECK_EQ(WindowRect(d.window).right, monitor.right);
    if (c.message == WM_MOUSEACTIVATE) {
      // Answered by the docking itself: activate, not passed on.
      CHECK_EQ(result, LRESULT{MA_ACTIVATE});
      CHECK_EQ(passed_on[WM_MOUSEACTIVATE], 0);
    } else {
      CHECK_EQ(fmt::format("{} passed on: {}", c.name, passed_on[c.message]), fmt::format("{} passed on: 1", c.name));
    }
  }

  // Expanded already: the activation is the window's own business.
  passed_on.clear();
  CHECK_EQ(SendMessageW(d.window, WM_MOUSEACTIVATE, 0, 0), LRESULT{MA_NOACTIVATE});
  CHECK_EQ(passed_on[WM_MOUSEACTIVATE], 1);

  // A child window's other notifications leave the window collapsed.
  REQUIRE(CollapseWithClose(d));
  SendMessageW(d.window, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0), 0);
  CHECK(d.edge->IsCollapsed());
  SendMessageW(d.window, WM_PARENTNOTIFY, MAKEWPARAM(WM_RBUTTONDOWN, 0), 0);
  CHECK(d.edge->IsCollapsed());
  SendMessageW(d.window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  CHECK(!d.edge->IsCollapsed());
}

WINE_CASE(docking, a_real_click_in_the_peek_strip_expands_the_window) {
  Docked& d = SharedDocked();
  REQUIRE(d.setup_finished);
  REQUIRE(CollapseWithClose(d));
  RECT monitor = MonitorOf(d.window);
  REQUIRE(SetCursorPos(monitor.right - kPeekStripWidth / 2, monitor.top + (monitor.bottom - monitor.top) / 2));
  PumpUntil([] { return false; }, 100);

  INPUT press{};
  press.type = INPUT_MOUSE;
  press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  INPUT release = press;
  release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  REQUIRE_EQ(SendInput(1, &press, sizeof press), 1u);
  PumpUntil([] { return false; }, 80);
  SendInput(1, &release, sizeof release);

  CHECK(PumpUntil([&] { return !d.edge->IsCollapsed(); }, 3000));
  RECT outer = WindowRect(d.window);
  CHECK_EQ(outer.right, monitor.right);
  CHECK(outer.right - outer.left > kPeekStripWidth);
}

WINE_CASE(desktop_services, shows_caption_and_text_until_dismissed) {
  const std::string caption = "WebView2 提示";
  const std::string text = "未检测到可用的 WebView2 内置窗口环境。\n\n第二段";
  std::wstring seen_text;
  std::atomic<bool> found{false};
  std::atomic<bool> returned{false};
  // Wine can take seconds to bring up its first dialog on a busy machine: look for the box
  // until it has been read and the call has returned, pressing OK again until it goes.
  std::thread dismiss([&] {
    const ULONGLONG until = GetTickCount64() + 60000;
    while (!returned && GetTickCount64() < until) {
      HWND box = FindWindowW(L"#32770", Widen(caption).c_str());
      if (box != nullptr) {
        if (!found) {
          wchar_t buffer[1024] = {};
          if (GetDlgItemTextW(box, 0xFFFF, buffer, 1024) > 0) {
            seen_text = buffer;
            found = true;
          }
        }
        if (found) PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      Sleep(20);
    }
  });
  WindowsDesktopServices services;
  services.ShowMessageBox(caption, text, MessageKind::kInformation);
  returned = true;
  dismiss.join();
  REQUIRE(found.load());
  // The box shows line breaks as the text has them (it may normalise LF to CR LF).
  std::wstring normalised;
  for (wchar_t c : seen_text)
    if (c != L'\r') normalised += c;
  CHECK_EQ(normalised, Widen(text));
}

WINE_CASE(desktop_services, only_web_addresses_go_to_the_browser) {
  CHECK(IsWebAddress("http://127.0.0.1:8080"));
  CHECK(IsWebAddress("https://developer.microsoft.com/microsoft-edge/webview2/"));
  CHECK(!IsWebAddress("C:\\Windows\\System32\\calc.exe"));
  CHECK(!IsWebAddress("file:///C:/x.exe"));
  CHECK(!IsWebAddress("cmd /c start calc"));
}

}  // namespace tidewell
