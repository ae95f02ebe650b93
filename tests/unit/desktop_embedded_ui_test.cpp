#include "desktop/embedded_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "desktop/platform/linux/linux_view_runtime.h"
#include "desktop/platform/windows/windows_view_texts.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class FakeRuntime final : public ViewRuntime {
 public:
  explicit FakeRuntime(Events& events) : events_(events) {}
  ViewRuntimeVerdict CanUseEmbeddedWebView() override {
    events_.push_back("runtime check");
    return verdict;
  }
  // The runtime counts as usable unless a test replaces this verdict.
  ViewRuntimeVerdict verdict{true, {}};

 private:
  Events& events_;
};

// Records each call on the window. Run returns at once, so the code after the window's loop is
// reached within the test.
class FakeView final : public EmbeddedView {
 public:
  explicit FakeView(Events& events) : events_(events) {}
  Result<> Create() override {
    // Recorded before the failure is returned, so an attempt that fails still appears in the event
    // list.
    events_.push_back("create");
    if (fail_create) return std::unexpected(MakeError("no toplevel"));
    return {};
  }
  void SetTitle(const std::string& t) override { events_.push_back("title " + t); }
  void SetSize(int w, int h) override { events_.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void Navigate(const std::string& url) override { events_.push_back("navigate " + url); }
  void Run() override { events_.push_back("run"); }
  void Destroy() override { events_.push_back("destroy"); }
  bool fail_create = false;

 private:
  Events& events_;
};

class FakeServices final : public DesktopServices {
 public:
  explicit FakeServices(Events& events) : events_(events) {}
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override {
    events_.push_back("box " + caption + (kind == MessageKind::kInformation ? " information" : " other"));
    box_text = text;
  }
  void OpenExternalBrowser(const std::string& address) override { events_.push_back("browser " + address); }
  // Returns instead of blocking; otherwise the browser path would never hand control back to the
  // test.
  void BlockForever() override { events_.push_back("block"); }
  std::string box_text;

 private:
  Events& events_;
};

// The desktop seen by the docking task: one window titled "Tidewell" on a 1920x1080 monitor,
// without a frame.
class FakeWindows final : public WindowSystem {
 public:
  WindowHandle FindWindowByTitle(const std::string& title) override { return title == "Tidewell" ? 7 : 0; }
  std::optional<ScreenRect> MonitorRect(WindowHandle) override { return ScreenRect{0, 0, 1920, 1080}; }
  PixelSize PrimaryScreenSize() override { return primary; }
  PixelSize OuterSizeForClient(WindowHandle, PixelSize client) override { return client; }
  void PlaceWindow(WindowHandle, ScreenPoint at, PixelSize outer) override {
    placements.push_back(std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(outer.width) + "x" +
                         std::to_string(outer.height));
  }
  void BringToFront(WindowHandle) override {}
  ScreenPoint CursorPosition() override { return {}; }
  bool LeftButtonPressed() override { return false; }
  bool InstallDockHook(WindowHandle, DockHook) override { return true; }
  PixelSize primary{1920, 1080};
  std::vector<std::string> placements;
};

class FakeSleeper final : public Sleeper {
 public:
  // Records the delay and returns, so the tests take no real time and can compare the delays
  // exactly.
  void SleepFor(std::chrono::milliseconds d) override { sleeps.push_back(d); }
  std::vector<std::chrono::milliseconds> sleeps;
};

class EmbeddedUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TIDEWELL_BROWSER");
    ui_.logger = Logger::NewLogger(dir_.File("app.log"));
    ui_.logger->SetLevel(LogLevel::kInfo);
  }
  void TearDown() override {
    unsetenv("TIDEWELL_BROWSER");
    ui_.logger.reset();
  }

  void ConfigureWindow(int64_t width, int64_t height) {
    ui_.window_width = width;
    ui_.window_height = height;
  }

  void Run(const std::string& listen_addr) {
    DesktopPlatform platform{runtime_, view_, services_, windows_, edge_, sleeper_, [this](StoppableTask task) {
                               events_.push_back("launch");
                               tasks_.push_back(std::move(task));
                             }};
    RunEmbeddedUiOn(platform, listen_addr, ui_);
  }

  // The text operands of the Info lines written so far.
  std::vector<std::string> InfoLines() {
    std::ifstream in(dir_.File("app.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("INFO: ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 6));
    }
    return lines;
  }

  TempDir dir_{"tidewell-ui-test"};
  UiSettings ui_;
  Events events_;
  std::vector<StoppableTask> tasks_;
  FakeRuntime runtime_{events_};
  FakeView view_{events_};
  FakeServices services_{events_};
  FakeWindows windows_;
  FakeSleeper sleeper_;
  FakeSleeper edge_sleeper_;
  WindowEdge edge_{windows_, edge_sleeper_, [](StoppableTask) {}};
};

TEST(ResolveWindowSize, UsesConfiguredValuesFromOneElseDefaultsAndThePrimaryScreen) {
  struct Case {
    int64_t width, height;
    PixelSize primary;
    PixelSize want;
  } cases[] = {
      {0, 0, {1920, 1080}, {400, 1080}}, {520, 0, {1920, 1080}, {520, 1080}},  {-5, -1, {2560, 1440}, {400, 1440}},
      {1, 1, {1920, 1080}, {1, 1}},      {600, 700, {1920, 1080}, {600, 700}}, {0, 0, {0, 900}, {400, 1080}},
  };
  for (const auto& c : cases) {
    FakeWindows windows;
    windows.primary = c.primary;
    EXPECT_EQ(ResolveWindowSize(c.width, c.height, windows), c.want) << c.width << "x" << c.height;
  }
}

// Each platform's box in its own words: Windows names WebView2 and where to get it; Linux has
// nothing to install and names no runtime of another system.
TEST(FallbackMessageText, FramesTheReasonWithEachPlatformsLines) {
  EXPECT_EQ(FallbackMessageText(kWindowsViewTexts, "已设置 TIDEWELL_BROWSER=1"),
            "未检测到可用的 WebView2 内置窗口环境。\n\n"
            "已设置 TIDEWELL_BROWSER=1\n\n"
            "将自动用系统默认浏览器打开Tidewell页面。\n"
            "后台服务（刷卡监控等）仍会正常运行。\n\n"
            "手动安装 WebView2：\n"
            "https://developer.microsoft.com/microsoft-edge/webview2/");
  EXPECT_EQ(FallbackMessageText(kLinuxViewTexts, "已设置 TIDEWELL_BROWSER=1"),
            "未检测到可用的内置窗口环境。\n\n"
            "已设置 TIDEWELL_BROWSER=1\n\n"
            "将自动用系统默认浏览器打开Tidewell页面。\n"
            "后台服务（刷卡监控等）仍会正常运行。");
}

// The texts the Windows program shows beside the box text, which its users and the Wine tests
// know; the Linux build shows its own layer's.
TEST(PlatformViewTexts, AreTheTextsOfThePlatformBuiltFor) {
  EXPECT_EQ(kWindowsViewTexts.fallback_caption, "WebView2 提示");
  EXPECT_EQ(kWindowsViewTexts.unusable_line, "WebView2 不可用，改用系统浏览器:");
  EXPECT_EQ(kWindowsViewTexts.usable_line, "WebView2 运行环境检测通过，使用内置窗口");
  EXPECT_EQ(&PlatformViewTexts(), &kLinuxViewTexts);
}

TEST_F(EmbeddedUiTest, BrowserForcedSkipsTheRuntimeCheckAndOpensTheBrowserAfterTheBox) {
  setenv("TIDEWELL_BROWSER", "0", 1);  // any non-empty value counts
  Run(":9090");
  EXPECT_EQ(events_, (Events{"box WebView2 提示 information", "browser http://127.0.0.1:9090", "block"}));
  EXPECT_EQ(services_.box_text,
            "未检测到可用的内置窗口环境。\n\n已设置 TIDEWELL_BROWSER=1\n\n"
            "将自动用系统默认浏览器打开Tidewell页面。\n后台服务（刷卡监控等）仍会正常运行。");
  EXPECT_EQ(InfoLines(), (std::vector<std::string>{"WebView2 不可用，改用系统浏览器: 已设置 TIDEWELL_BROWSER=1",
                                                   "浏览器访问地址: http://127.0.0.1:9090"}));
}

TEST_F(EmbeddedUiTest, UnusableRuntimeFallsBackWithItsReason) {
  setenv("TIDEWELL_BROWSER", "", 1);  // empty counts as unset
  runtime_.verdict = {false, "没有图形桌面。"};
  Run(":8080");
  EXPECT_EQ(events_,
            (Events{"runtime check", "box WebView2 提示 information", "browser http://127.0.0.1:8080", "block"}));
  EXPECT_EQ(services_.box_text, FallbackMessageText(kLinuxViewTexts, "没有图形桌面。"));
  EXPECT_EQ(InfoLines(), (std::vector<std::string>{"WebView2 不可用，改用系统浏览器: 没有图形桌面。",
                                                   "浏览器访问地址: http://127.0.0.1:8080"}));
}

TEST_F(EmbeddedUiTest, OpensTheWindowRunsItAndDocksItWithTheConfiguredWidth) {
  ConfigureWindow(520, 0);
  Run(":9090");
  EXPECT_EQ(events_, (Events{"runtime check", "create", "title Tidewell", "size 520x1080",
                             "navigate http://127.0.0.1:9090", "launch", "run", "destroy"}));
  EXPECT_EQ(InfoLines(), std::vector<std::string>{"WebView2 运行环境检测通过，使用内置窗口"});

  ASSERT_EQ(tasks_.size(), 1u);
  tasks_.front()(std::stop_token{});
  EXPECT_EQ(sleeper_.sleeps, std::vector<std::chrono::milliseconds>{300ms});
  EXPECT_EQ(edge_.DockedWindow(), 7u);
  EXPECT_EQ(windows_.placements, (std::vector<std::string>{"1400,0 520x1080", "1400,0 520x1080"}));
}

TEST_F(EmbeddedUiTest, WithoutAConfigurationTheWindowIsDefaultWidthAndScreenHigh) {
  windows_.primary = {1366, 768};
  Run(":8080");
  EXPECT_NE(std::find(events_.begin(), events_.end(), "size 400x768"), events_.end());
}

TEST_F(EmbeddedUiTest, AWindowThatCannotBeCreatedFallsBackToTheBrowser) {
  view_.fail_create = true;
  Run(":8080");
  EXPECT_EQ(events_, (Events{"runtime check", "create", "box WebView2 提示 information",
                             "browser http://127.0.0.1:8080", "block"}));
  EXPECT_EQ(services_.box_text, FallbackMessageText(kLinuxViewTexts, "内置窗口创建失败：no toplevel"));
  EXPECT_TRUE(tasks_.empty());
}

}  // namespace

}  // namespace tidewell
