#include "desktop/window_edge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Placement {
  WindowHandle window = 0;
  ScreenPoint at;
  PixelSize outer;
  bool operator==(const Placement&) const = default;
};

// A desktop with one window, a frame of a fixed size and a pointer the test moves.
class FakeWindowSystem final : public WindowSystem {
 public:
  WindowHandle findWindowByTitle(const std::string& title) override {
    std::lock_guard lock(mutex);
    ++findCalls;
    if (title != windowTitle || findCalls < appearsAtSearch) return 0;
    return window;
  }
  std::optional<ScreenRect> monitorRect(WindowHandle) override {
    std::lock_guard lock(mutex);
    return monitor;
  }
  PixelSize primaryScreenSize() override {
    std::lock_guard lock(mutex);
    return primary;
  }
  PixelSize outerSizeForClient(WindowHandle, PixelSize client) override {
    return PixelSize{client.width + frame.width, client.height + frame.height};
  }
  void placeWindow(WindowHandle w, ScreenPoint at, PixelSize outer) override {
    std::lock_guard lock(mutex);
    placements.push_back(Placement{w, at, outer});
  }
  void bringToFront(WindowHandle w) override {
    std::lock_guard lock(mutex);
    raised.push_back(w);
  }
  ScreenPoint cursorPosition() override {
    std::lock_guard lock(mutex);
    return cursor;
  }
  bool leftButtonPressed() override {
    std::lock_guard lock(mutex);
    ++buttonReads;
    return button;
  }
  int dpiForWindow(WindowHandle) override {
    std::lock_guard lock(mutex);
    return dpi;
  }
  bool installDockHook(WindowHandle w, DockHook h) override {
    std::lock_guard lock(mutex);
    hooked.push_back(w);
    hook = std::move(h);
    return true;
  }

  std::vector<Placement> takePlacements() {
    std::lock_guard lock(mutex);
    return std::exchange(placements, {});
  }
  void pointer(ScreenPoint at, bool down) {
    std::lock_guard lock(mutex);
    cursor = at;
    button = down;
  }

  std::mutex mutex;
  std::string windowTitle = "Tidewell";
  WindowHandle window = 0x51;
  int appearsAtSearch = 1;
  int findCalls = 0;
  std::optional<ScreenRect> monitor = ScreenRect{0, 0, 1920, 1080};
  PixelSize primary{1920, 1080};
  PixelSize frame{16, 39};
  int dpi = StandardDpi;
  std::vector<Placement> placements;
  std::vector<WindowHandle> raised;
  ScreenPoint cursor{960, 540};
  bool button = false;
  int buttonReads = 0;
  std::vector<WindowHandle> hooked;
  DockHook hook;
};

class FakeSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds d) override {
    std::lock_guard lock(mutex);
    sleeps.push_back(d);
  }
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> sleeps;
};

class WindowEdgeTest : public ::testing::Test {
 protected:
  WindowEdge& edge() { return edge_; }
  void dockAt(int width) {
    edge_.setupTidewellWindowEdge("Tidewell", width);
    windows.takePlacements();
    windows.raised.clear();
    sleeper.sleeps.clear();
  }
  Placement expandedFor(const ScreenRect& m, int width) const {
    return Placement{windows.window, {m.right - width - windows.frame.width, m.top},
                     {width + windows.frame.width, m.height() + windows.frame.height}};
  }
  Placement collapsedFor(const ScreenRect& m, int width) const {
    return Placement{windows.window, {m.right - PeekStripWidth, m.top},
                     {width + windows.frame.width, m.height() + windows.frame.height}};
  }

  FakeWindowSystem windows;
  FakeSleeper sleeper;
  int launches = 0;
  WindowEdge edge_{windows, sleeper, [this](std::function<void()>) { ++launches; }};
};

TEST_F(WindowEdgeTest, PlacesClientAreaAtFullMonitorHeightAgainstTheRightEdge) {
  struct Case {
    const char* name;
    ScreenRect monitor;
    int width;
    Placement expanded;
    Placement collapsed;
  } cases[] = {
      {"primary 1920x1080, frame 16x39", {0, 0, 1920, 1080}, 400,
       {0x51, {1504, 0}, {416, 1119}}, {0x51, {1892, 0}, {416, 1119}}},
      {"second monitor left of the primary", {-1920, 0, 0, 1080}, 400,
       {0x51, {-416, 0}, {416, 1119}}, {0x51, {-28, 0}, {416, 1119}}},
      {"monitor above and to the left", {-1280, -1024, 0, 0}, 520,
       {0x51, {-536, -1024}, {536, 1063}}, {0x51, {-28, -1024}, {536, 1063}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows.monitor = c.monitor;
    dockAt(c.width);

    edge().applyDockGeometry(windows.window, true);
    EXPECT_TRUE(edge().isCollapsed());
    EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{c.collapsed});
    EXPECT_TRUE(windows.raised.empty()) << "collapsing must not take the focus";

    edge().applyDockGeometry(windows.window, false);
    EXPECT_FALSE(edge().isCollapsed());
    EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{c.expanded});
    EXPECT_EQ(windows.raised, std::vector<WindowHandle>{windows.window});
  }
}

TEST_F(WindowEdgeTest, WithoutAMonitorUsesThePrimaryScreenOrFullHd) {
  windows.monitor.reset();
  windows.primary = {1280, 720};
  dockAt(400);
  edge().applyDockGeometry(windows.window, false);
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{expandedFor({0, 0, 1280, 720}, 400)});
  EXPECT_EQ(edge().peekStripBounds(windows.window), (ScreenRect{1252, 0, 1280, 720}));

  windows.primary = {1280, 0};  // one dimension unknown: neither is trusted
  edge().applyDockGeometry(windows.window, false);
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{expandedFor({0, 0, 1920, 1080}, 400)});
}

TEST_F(WindowEdgeTest, SetUpFindsTheWindowTakesItOverAndDocksItTwice) {
  windows.appearsAtSearch = 3;
  edge().setupTidewellWindowEdge("Tidewell", 400);

  EXPECT_EQ(windows.findCalls, 3);
  EXPECT_EQ(sleeper.sleeps, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 200ms, 150ms}));
  EXPECT_EQ(windows.hooked, std::vector<WindowHandle>{windows.window});
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(edge().dockedWindow(), windows.window);
  const Placement expanded = expandedFor({0, 0, 1920, 1080}, 400);
  EXPECT_EQ(windows.takePlacements(), (std::vector<Placement>{expanded, expanded}));
  EXPECT_FALSE(edge().isCollapsed());
}

TEST_F(WindowEdgeTest, SetUpGivesUpSilentlyAfterThirtySearches) {
  windows.windowTitle = "Tidewell (renamed)";
  edge().setupTidewellWindowEdge("Tidewell", 400);

  EXPECT_EQ(windows.findCalls, 30);
  EXPECT_EQ(sleeper.sleeps, std::vector<std::chrono::milliseconds>(30, 200ms));
  EXPECT_TRUE(windows.placements.empty());
  EXPECT_TRUE(windows.hooked.empty());
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(edge().dockedWindow(), 0u);
}

TEST_F(WindowEdgeTest, SecondSetUpRedocksTheFirstWindowWithoutTakingItOverAgain) {
  edge().setupTidewellWindowEdge("Tidewell", 400);
  windows.takePlacements();
  const WindowHandle first = windows.window;
  windows.window = 0x77;  // a different window with the same title now comes first

  edge().setupTidewellWindowEdge("Tidewell", 400);
  for (const Placement& p : windows.takePlacements()) EXPECT_EQ(p.window, first);
  EXPECT_EQ(windows.hooked, std::vector<WindowHandle>{first});
  EXPECT_EQ(launches, 1) << "the watcher starts once per process";
}

TEST_F(WindowEdgeTest, CloseCollapsesAndAClickOnlyExpandsACollapsedWindow) {
  dockAt(400);
  const ScreenRect monitor{0, 0, 1920, 1080};

  EXPECT_FALSE(windows.hook.onClick()) << "a click on the expanded window changes nothing";
  EXPECT_TRUE(windows.takePlacements().empty());

  windows.hook.onClose();
  EXPECT_TRUE(edge().isCollapsed());
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{collapsedFor(monitor, 400)});

  EXPECT_TRUE(windows.hook.onClick());
  EXPECT_FALSE(edge().isCollapsed());
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{expandedFor(monitor, 400)});
}

TEST_F(WindowEdgeTest, WatcherIdlesUntilTheWindowIsDockedAndWhileItIsExpanded) {
  bool previous = true;
  EXPECT_EQ(edge().watcherTick(previous), 200ms);
  EXPECT_TRUE(previous) << "nothing docked yet: the flag is left alone";
  EXPECT_EQ(windows.buttonReads, 0);

  dockAt(400);
  EXPECT_EQ(edge().watcherTick(previous), 200ms);
  EXPECT_FALSE(previous) << "an expanded window clears the flag";
  EXPECT_EQ(windows.buttonReads, 0);
}

TEST_F(WindowEdgeTest, WatcherExpandsOnlyOnANewPressInsideTheStrip) {
  struct Look {
    ScreenPoint cursor;
    bool down;
    bool expands;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  } cases[] = {
      {"new press in the strip", {{{1900, 500}, false, false}, {{1900, 500}, true, true}}},
      {"first look already pressed counts as new", {{{1892, 0}, true, true}}},
      {"cursor in the strip without a press", {{{1900, 500}, false, false}, {{1919, 1079}, false, false}}},
      {"press just left of the strip", {{{1891, 500}, true, false}}},
      {"held from outside into the strip, then a new press",
       {{{200, 500}, true, false}, {{1900, 500}, true, false}, {{1900, 500}, false, false},
        {{1900, 500}, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dockAt(400);
    edge().applyDockGeometry(windows.window, true);
    windows.takePlacements();
    bool previous = false;
    for (const Look& look : c.looks) {
      windows.pointer(look.cursor, look.down);
      EXPECT_EQ(edge().watcherTick(previous), 30ms);
      auto placed = windows.takePlacements();
      EXPECT_EQ(placed.size(), look.expands ? 1u : 0u) << "at " << look.cursor.x << "," << look.cursor.y;
      if (look.expands) {
        EXPECT_EQ(placed.front(), expandedFor({0, 0, 1920, 1080}, 400));
        break;  // expanded: later looks idle
      }
    }
  }
}

TEST_F(WindowEdgeTest, StripIsTheRightmostColumnsOfTheWholeMonitor) {
  windows.monitor = ScreenRect{-1920, -100, 0, 980};
  dockAt(400);
  struct Case {
    ScreenPoint at;
    bool inside;
  } cases[] = {
      {{-28, -100}, true}, {{-1, 979}, true}, {{-29, 500}, false},
      {{0, 500}, false},   {{-10, 980}, false}, {{-10, -101}, false},
  };
  for (const auto& c : cases) {
    windows.pointer(c.at, false);
    EXPECT_EQ(edge().cursorInPeekStrip(windows.window), c.inside) << c.at.x << "," << c.at.y;
  }
}

// On a scaled monitor the panel's width and the strip are logical pixels: 400 and 28 at
// 150 % are 600 and 42 physical pixels, and they follow the window to another scaling.
TEST_F(WindowEdgeTest, WidthAndStripScaleWithTheMonitorsDpi) {
  windows.monitor = ScreenRect{0, 0, 2880, 1620};
  windows.dpi = 144;
  dockAt(400);
  const int outerWidth = 600 + windows.frame.width;
  windows.hook.onClose();
  const Placement collapsed{windows.window, {2880 - 42, 0}, {outerWidth, 1620 + windows.frame.height}};
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{collapsed});
  windows.pointer({2880 - 42, 800}, false);
  EXPECT_TRUE(edge().cursorInPeekStrip(windows.window));
  windows.pointer({2880 - 43, 800}, false);
  EXPECT_FALSE(edge().cursorInPeekStrip(windows.window));

  // Moved to a 100 % monitor while collapsed: docked anew there, still collapsed.
  windows.monitor = ScreenRect{0, 0, 1920, 1080};
  windows.dpi = StandardDpi;
  windows.hook.onDpiChanged();
  EXPECT_TRUE(edge().isCollapsed());
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{collapsedFor({0, 0, 1920, 1080}, 400)});

  // 125 %: 28 logical pixels are 35 physical ones.
  windows.dpi = 120;
  EXPECT_TRUE(windows.hook.onClick());
  EXPECT_EQ(windows.takePlacements(), std::vector<Placement>{expandedFor({0, 0, 1920, 1080}, 500)});
  EXPECT_EQ(edge().peekStripBounds(windows.window), (ScreenRect{1920 - 35, 0, 1920, 1080}));
}

TEST_F(WindowEdgeTest, ExpansionsRacingFromTheWindowAndTheWatcherBothLandExpanded) {
  dockAt(400);
  const Placement expanded = expandedFor({0, 0, 1920, 1080}, 400);
  windows.pointer({1910, 500}, true);
  for (int round = 0; round < 50; ++round) {
    windows.hook.onClose();
    windows.takePlacements();
    std::atomic<bool> go{false};
    bool previous = false;
    std::thread watcher([&] {
      while (!go) std::this_thread::yield();
      edge().watcherTick(previous);
    });
    std::thread clicker([&] {
      while (!go) std::this_thread::yield();
      windows.hook.onClick();
    });
    go = true;
    watcher.join();
    clicker.join();
    EXPECT_FALSE(edge().isCollapsed());
    auto placed = windows.takePlacements();
    ASSERT_GE(placed.size(), 1u);
    ASSERT_LE(placed.size(), 2u);
    for (const Placement& p : placed) EXPECT_EQ(p, expanded);
  }
}

}  // namespace
