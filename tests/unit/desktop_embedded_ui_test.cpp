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

#include "config/logger.h"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class FakeRuntime final : public ViewRuntime {
 public:
  explicit FakeRuntime(Events& events) : events_(events) {}
  ViewRuntimeVerdict canUseEmbeddedWebView() override {
    events_.push_back("runtime check");
    return verdict;
  }
  ViewRuntimeVerdict verdict{true, {}};

 private:
  Events& events_;
};

class FakeView final : public EmbeddedView {
 public:
  explicit FakeView(Events& events) : events_(events) {}
  Result<> create() override {
    events_.push_back("create");
    if (failCreate) return std::unexpected(makeError("no toplevel"));
    return {};
  }
  void setTitle(const std::string& t) override { events_.push_back("title " + t); }
  void setSize(int w, int h) override { events_.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void navigate(const std::string& url) override { events_.push_back("navigate " + url); }
  void run() override { events_.push_back("run"); }
  void destroy() override { events_.push_back("destroy"); }
  bool failCreate = false;

 private:
  Events& events_;
};

class FakeServices final : public DesktopServices {
 public:
  explicit FakeServices(Events& events) : events_(events) {}
  void showMessageBox(const std::string& caption, const std::string& text, unsigned style) override {
    events_.push_back("box " + caption + " style " + std::to_string(style));
    boxText = text;
  }
  void openExternalBrowser(const std::string& address) override { events_.push_back("browser " + address); }
  void blockForever() override { events_.push_back("block"); }
  std::string boxText;

 private:
  Events& events_;
};

// The desktop seen by the docking task: one window titled "Tidewell" on a 1920x1080 monitor,
// without a frame.
class FakeWindows final : public WindowSystem {
 public:
  WindowHandle findWindowByTitle(const std::string& title) override { return title == "Tidewell" ? 7 : 0; }
  std::optional<ScreenRect> monitorRect(WindowHandle) override { return ScreenRect{0, 0, 1920, 1080}; }
  PixelSize primaryScreenSize() override { return primary; }
  PixelSize outerSizeForClient(WindowHandle, PixelSize client) override { return client; }
  void placeWindow(WindowHandle, ScreenPoint at, PixelSize outer) override {
    placements.push_back(std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(outer.width) +
                         "x" + std::to_string(outer.height));
  }
  void bringToFront(WindowHandle) override {}
  ScreenPoint cursorPosition() override { return {}; }
  bool leftButtonPressed() override { return false; }
  bool installDockHook(WindowHandle, DockHook) override { return true; }
  PixelSize primary{1920, 1080};
  std::vector<std::string> placements;
};

class FakeSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds d) override { sleeps.push_back(d); }
  std::vector<std::chrono::milliseconds> sleeps;
};

class EmbeddedUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TIDEWELL_BROWSER");
    char dir[] = "/tmp/tidewell-ui-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ui.logger = Logger::NewLogger(dir_ + "/app.log");
    ui.logger->SetLevel(LevelInfo);
  }
  void TearDown() override {
    unsetenv("TIDEWELL_BROWSER");
    ui.logger.reset();
    std::remove((dir_ + "/app.log").c_str());
    rmdir(dir_.c_str());
  }

  void configureWindow(int64_t width, int64_t height) {
    ui.windowWidth = width;
    ui.windowHeight = height;
  }

  void run(const std::string& listenAddr) {
    DesktopPlatform platform{runtime, view, services, windows, edge, sleeper,
                             [this](std::function<void()> task) {
                               events.push_back("launch");
                               tasks.push_back(std::move(task));
                             }};
    runEmbeddedUIOn(platform, listenAddr, ui);
  }

  // The text operands of the Info lines written so far.
  std::vector<std::string> infoLines() {
    std::ifstream in(dir_ + "/app.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("INFO: ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 6));
    }
    return lines;
  }

  std::string dir_;
  UiSettings ui;
  Events events;
  std::vector<std::function<void()>> tasks;
  FakeRuntime runtime{events};
  FakeView view{events};
  FakeServices services{events};
  FakeWindows windows;
  FakeSleeper sleeper;
  FakeSleeper edgeSleeper;
  WindowEdge edge{windows, edgeSleeper, [](std::function<void()>) {}};
};

TEST(ResolveWindowSize, UsesConfiguredValuesFromOneElseDefaultsAndThePrimaryScreen) {
  struct Case {
    int64_t width, height;
    PixelSize primary;
    PixelSize want;
  } cases[] = {
      {0, 0, {1920, 1080}, {400, 1080}},  {520, 0, {1920, 1080}, {520, 1080}},
      {-5, -1, {2560, 1440}, {400, 1440}}, {1, 1, {1920, 1080}, {1, 1}},
      {600, 700, {1920, 1080}, {600, 700}}, {0, 0, {0, 900}, {400, 1080}},
  };
  for (const auto& c : cases) {
    FakeWindows windows;
    windows.primary = c.primary;
    EXPECT_EQ(resolveWindowSize(c.width, c.height, windows), c.want) << c.width << "x" << c.height;
  }
}

TEST(FallbackMessageText, FramesTheReasonWithTheFixedLines) {
  EXPECT_EQ(fallbackMessageText("已设置 TIDEWELL_BROWSER=1"),
            "未检测到可用的 WebView2 内置窗口环境。\n\n"
            "已设置 TIDEWELL_BROWSER=1\n\n"
            "将自动用系统默认浏览器打开Tidewell页面。\n"
            "后台服务（刷卡监控等）仍会正常运行。\n\n"
            "手动安装 WebView2：\n"
            "https://developer.microsoft.com/microsoft-edge/webview2/");
}

TEST_F(EmbeddedUiTest, BrowserForcedSkipsTheRuntimeCheckAndOpensTheBrowserAfterTheBox) {
  setenv("TIDEWELL_BROWSER", "0", 1);  // any non-empty value counts
  run(":9090");
  EXPECT_EQ(events, (Events{"box WebView2 提示 style 64", "browser http://127.0.0.1:9090", "block"}));
  EXPECT_EQ(services.boxText, fallbackMessageText("已设置 TIDEWELL_BROWSER=1"));
  EXPECT_EQ(infoLines(), (std::vector<std::string>{"WebView2 不可用，改用系统浏览器: 已设置 TIDEWELL_BROWSER=1",
                                                   "浏览器访问地址: http://127.0.0.1:9090"}));
}

TEST_F(EmbeddedUiTest, UnusableRuntimeFallsBackWithItsReason) {
  setenv("TIDEWELL_BROWSER", "", 1);  // empty counts as unset
  runtime.verdict = {false, "没有图形桌面。"};
  run(":8080");
  EXPECT_EQ(events, (Events{"runtime check", "box WebView2 提示 style 64", "browser http://127.0.0.1:8080", "block"}));
  EXPECT_EQ(services.boxText, fallbackMessageText("没有图形桌面。"));
  EXPECT_EQ(infoLines(), (std::vector<std::string>{"WebView2 不可用，改用系统浏览器: 没有图形桌面。",
                                                   "浏览器访问地址: http://127.0.0.1:8080"}));
}

TEST_F(EmbeddedUiTest, OpensTheWindowRunsItAndDocksItWithTheConfiguredWidth) {
  configureWindow(520, 0);
  run(":9090");
  EXPECT_EQ(events, (Events{"runtime check", "create", "title Tidewell", "size 520x1080",
                            "navigate http://127.0.0.1:9090", "launch", "run", "destroy"}));
  EXPECT_EQ(infoLines(), std::vector<std::string>{"WebView2 运行环境检测通过，使用内置窗口"});

  ASSERT_EQ(tasks.size(), 1u);
  tasks.front()();
  EXPECT_EQ(sleeper.sleeps, std::vector<std::chrono::milliseconds>{300ms});
  EXPECT_EQ(edge.dockedWindow(), 7u);
  EXPECT_EQ(windows.placements, (std::vector<std::string>{"1400,0 520x1080", "1400,0 520x1080"}));
}

TEST_F(EmbeddedUiTest, WithoutAConfigurationTheWindowIsDefaultWidthAndScreenHigh) {
  windows.primary = {1366, 768};
  run(":8080");
  EXPECT_NE(std::find(events.begin(), events.end(), "size 400x768"), events.end());
}

TEST_F(EmbeddedUiTest, AWindowThatCannotBeCreatedFallsBackToTheBrowser) {
  view.failCreate = true;
  run(":8080");
  EXPECT_EQ(events, (Events{"runtime check", "create", "box WebView2 提示 style 64", "browser http://127.0.0.1:8080",
                            "block"}));
  EXPECT_EQ(services.boxText, fallbackMessageText("内置窗口创建失败：no toplevel"));
  EXPECT_TRUE(tasks.empty());
}

}  // namespace
