// One running copy per installation folder under Windows: a second tidewell.exe of the same
// folder brings the running panel forward, expanded from its peek strip, and ends with status 0;
// the running copy goes on serving, and a copy in another folder is not affected.

#include "webview2_doubles.h"
#include "wine_check.h"

#include <optional>
#include <string>

#include "common/file_io.h"
#include "desktop/platform/windows/webview2_host.h"
#include "desktop/platform/windows/win32_window_system.h"
#include "desktop/window_edge.h"
#include "program_run.h"
#include "shell/single_instance.h"

namespace tidewell {

namespace {

constexpr const char* kHandedOverLine = "Tidewell 已在运行（同一文件夹的程序），已将其窗口切换到前台，本次启动退出";
constexpr const char* kQuietEndLine = "Tidewell 已在运行（同一文件夹的程序），本次启动退出";

class NoSleep final : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds) override {}
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

HWND PlainWindow(const wchar_t* title) {
  static const bool kRegistered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TidewellWineOther";
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!kRegistered) return nullptr;
  return CreateWindowExW(0, L"TidewellWineOther", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Waits until the program answers on 127.0.0.1:port, at most 30 s.
bool WaitListening(const ProgramRun& run, int port) {
  return PumpUntil([&] { return LoopbackAccepts(port) || !run.Running(); }, 30000) && LoopbackAccepts(port);
}

// A copy of the program in a folder of its own, in setup mode on `port`.
void PrepareInstallation(const ScratchFolder& folder, int port) {
  folder.HoldProgram();
  folder.Write(L"deployment.yaml", "webview2_bootstrapper_url: \"http://127.0.0.1:9/webview2\"\n");
  folder.Write(L"config.yaml", "server:\n  port: " + std::to_string(port) + "\n");
}

}  // namespace

// This test program stands in for the running copy of the folder it shares with tidewell.exe:
// it holds the folder's claim and a docked panel window of the panel's class, collapsed.
WINE_CASE(single_instance, second_start_expands_and_raises_the_running_panel_and_ends) {
  const std::string folder = DirectoryOf(ExecutablePath().value_or(""));
  auto claim = InstallationClaim::Claim(folder);
  REQUIRE(claim.has_value());
  REQUIRE(claim->Held());

  FakeEnvironmentFactory environments({EnvironmentPlan{}});
  // Live as long as the process: the docking's window procedure calls into them.
  auto* host = new WebView2Host(environments.Factory(), WebView2HostSettings{});
  REQUIRE(host->Create().has_value());
  host->SetTitle("Tidewell");
  host->SetSize(400, 600);
  auto* windows = new Win32WindowSystem();
  auto* sleeper = new NoSleep();
  auto* edge = new WindowEdge(*windows, *sleeper, [](StoppableTask) {});
  edge->DockAtRightEdge("Tidewell", 400);
  REQUIRE_EQ(edge->DockedWindow(), reinterpret_cast<WindowHandle>(host->Window()));
  CHECK_EQ(SendMessageW(host->Window(), WM_CLOSE, 0, 0), LRESULT{0});
  REQUIRE(edge->IsCollapsed());

  // A copy in another folder is another installation: it starts as if alone and leaves this
  // panel where it is.
  {
    ScratchFolder elsewhere(L"tidewell-other-installation");
    const int port = FreeLoopbackPort();
    PrepareInstallation(elsewhere, port);
    ProgramRun other(elsewhere.File(L"tidewell.exe"), elsewhere.Path(), L"other");
    REQUIRE(other.Started());
    CHECK(WaitListening(other, port));
    PumpUntil([] { return false; }, 300);
    CHECK(edge->IsCollapsed());
  }

  // Another window has the foreground, as when the staff double-click the icon on the desktop.
  HWND other_window = PlainWindow(L"not the panel");
  REQUIRE(other_window != nullptr);
  SetForegroundWindow(other_window);
  PumpUntil([&] { return GetForegroundWindow() == other_window; }, 2000);
  CHECK(GetForegroundWindow() == other_window);

  // The second start of the same folder, working where its log is kept apart.
  ScratchFolder work(L"tidewell-second-start");
  ProgramRun second(TestProgramFolder() + L"\\tidewell.exe", work.Path(), L"second");
  REQUIRE(second.Started());
  // Its request reaches the panel through this thread's messages, served while waiting.
  const auto status = second.WaitExit(30000);
  REQUIRE(status.has_value());
  CHECK_EQ(*status, DWORD{0});
  CHECK(PumpUntil([&] { return !edge->IsCollapsed(); }, 3000));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(host->Window(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT outer{};
  GetWindowRect(host->Window(), &outer);
  CHECK_EQ(outer.right, monitor.rcMonitor.right);
  CHECK(PumpUntil([&] { return GetForegroundWindow() == host->Window(); }, 3000));
  CHECK_EQ(CountOf(work.Read(L"app.log"), kHandedOverLine), size_t{1});
  CHECK_EQ(second.StderrText(), std::string());
  DestroyWindow(other_window);
}

WINE_CASE(single_instance, second_start_of_a_running_copy_ends_and_the_first_keeps_serving) {
  ScratchFolder installation(L"tidewell-installation");
  const int port = FreeLoopbackPort();
  PrepareInstallation(installation, port);
  ProgramRun first(installation.File(L"tidewell.exe"), installation.Path(), L"first");
  REQUIRE(first.Started());
  // In the browser fallback here: no WebView2 runtime, no panel window. The panel of the case
  // before belongs to this test program's folder, another installation: passed over.
  REQUIRE(WaitListening(first, port));

  ProgramRun second(installation.File(L"tidewell.exe"), installation.Path(), L"second");
  REQUIRE(second.Started());
  const auto status = second.WaitExit(30000);
  REQUIRE(status.has_value());
  CHECK_EQ(*status, DWORD{0});
  CHECK(first.Running());
  CHECK(LoopbackAccepts(port));
  const std::string log = installation.Read(L"app.log");
  CHECK_EQ(CountOf(log, kQuietEndLine), size_t{1});
  CHECK_EQ(CountOf(log, "Web 服务监听:"), size_t{1});
}

}  // namespace tidewell
