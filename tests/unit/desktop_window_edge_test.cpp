#include "desktop/window_edge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell {

namespace {

using namespace std::chrono_literals;

// The defaulted comparison covers all three fields, so whole lists of placements can be compared
// at once.
struct Placement {
  WindowHandle window = 0;
  ScreenPoint at;
  PixelSize outer;
  bool operator==(const Placement&) const = default;
};

// A desktop with one window, a frame of a fixed size and a pointer the test moves.
class FakeWindowSystem final : public WindowSystem {
 public:
  WindowHandle FindWindowByTitle(const std::string& title) override {
    std::lock_guard lock(mutex);
    ++find_calls;
    // The window stays hidden until search number appears_at_search, even under the right title.
    // With 3, the first two searches return 0.
    if (title != window_title || find_calls < appears_at_search) return 0;
    return window;
  }
  std::optional<ScreenRect> MonitorRect(WindowHandle) override {
    std::lock_guard lock(mutex);
    return monitor;
  }
  PixelSize PrimaryScreenSize() override {
    std::lock_guard lock(mutex);
    return primary;
  }
  PixelSize OuterSizeForClient(WindowHandle, PixelSize client) override {
    // No lock is taken here: frame keeps its initial value throughout, so concurrent reads are
    // harmless.
    return PixelSize{client.width + frame.width, client.height + frame.height};
  }
  void PlaceWindow(WindowHandle w, ScreenPoint at, PixelSize outer) override {
    std::lock_guard lock(mutex);
    placements.push_back(Placement{w, at, outer});
  }
  void BringToFront(WindowHandle w) override {
    std::lock_guard lock(mutex);
    raised.push_back(w);
  }
  ScreenPoint CursorPosition() override {
    std::lock_guard lock(mutex);
    return cursor;
  }
  bool LeftButtonPressed() override {
    std::lock_guard lock(mutex);
    // Counting the reads lets a test show that an idle watcher does not look at the mouse at all.
    ++button_reads;
    return button;
  }
  int DpiForWindow(WindowHandle) override {
    std::lock_guard lock(mutex);
    return dpi;
  }
  bool InstallDockHook(WindowHandle w, DockHook h) override {
    std::lock_guard lock(mutex);
    hooked.push_back(w);
    // The callbacks are kept so that tests can call on_close, on_click and on_dpi_changed as the
    // real window would.
    hook = std::move(h);
    return true;
  }

  std::vector<Placement> TakePlacements() {
    std::lock_guard lock(mutex);
    // Hands over the list and leaves it empty, so the next assertion sees only what was placed
    // since.
    return std::exchange(placements, {});
  }
  void Pointer(ScreenPoint at, bool down) {
    std::lock_guard lock(mutex);
    cursor = at;
    button = down;
  }

  // Needed because the racing test calls into this object from two threads. Tests touch the fields
  // directly only while no other thread is running.
  std::mutex mutex;
  std::string window_title = "Tidewell";
  WindowHandle window = 0x51;
  int appears_at_search = 1;
  int find_calls = 0;
  std::optional<ScreenRect> monitor = ScreenRect{0, 0, 1920, 1080};
  PixelSize primary{1920, 1080};
  PixelSize frame{16, 39};
  int dpi = kStandardDpi;
  std::vector<Placement> placements;
  std::vector<WindowHandle> raised;
  ScreenPoint cursor{960, 540};
  bool button = false;
  int button_reads = 0;
  std::vector<WindowHandle> hooked;
  DockHook hook;
};

class FakeSleeper final : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds d) override {
    std::lock_guard lock(mutex);
    sleeps.push_back(d);
    if (on_sleep) on_sleep(sleeps.size());
  }
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(size_t count)> on_sleep;  // told the number of each sleep as it starts
};

class WindowEdgeTest : public ::testing::Test {
 protected:
  WindowEdge& Edge() { return edge_; }
  void DockAt(int width) {
    edge_.DockAtRightEdge("Tidewell", width);
    windows_.TakePlacements();
    windows_.raised.clear();
    sleeper_.sleeps.clear();
  }
  Placement ExpandedFor(const ScreenRect& m, int width) const {
    return Placement{windows_.window,
                     {m.right - width - windows_.frame.width, m.top},
                     {width + windows_.frame.width, m.Height() + windows_.frame.height}};
  }
  Placement CollapsedFor(const ScreenRect& m, int width) const {
    return Placement{windows_.window,
                     {m.right - kPeekStripWidth, m.top},
                     {width + windows_.frame.width, m.Height() + windows_.frame.height}};
  }

  FakeWindowSystem windows_;
  FakeSleeper sleeper_;
  int launches_ = 0;
  WindowEdge edge_{windows_, sleeper_, [this](StoppableTask) { ++launches_; }};
};

TEST_F(WindowEdgeTest, PlacesClientAreaAtFullMonitorHeightAgainstTheRightEdge) {
  struct Case {
    const char* name;
    ScreenRect monitor;
    int width;
    Placement expanded;
    Placement collapsed;
  } cases[] = {
      {"primary 1920x1080, frame 16x39",
       {0, 0, 1920, 1080},
       400,
       {0x51, {1504, 0}, {416, 1119}},
       {0x51, {1892, 0}, {416, 1119}}},
      {"second monitor left of the primary",
       {-1920, 0, 0, 1080},
       400,
       {0x51, {-416, 0}, {416, 1119}},
       {0x51, {-28, 0}, {416, 1119}}},
      {"monitor above and to the left",
       {-1280, -1024, 0, 0},
       520,
       {0x51, {-536, -1024}, {536, 1063}},
       {0x51, {-28, -1024}, {536, 1063}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.monitor = c.monitor;
    DockAt(c.width);

    Edge().ApplyDockGeometry(windows_.window, true);
    EXPECT_TRUE(Edge().IsCollapsed());
    EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{c.collapsed});
    EXPECT_TRUE(windows_.raised.empty()) << "collapsing must not take the focus";

    Edge().ApplyDockGeometry(windows_.window, false);
    EXPECT_FALSE(Edge().IsCollapsed());
    EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{c.expanded});
    EXPECT_EQ(windows_.raised, std::vector<WindowHandle>{windows_.window});
  }
}

TEST_F(WindowEdgeTest, WithoutAMonitorUsesThePrimaryScreenOrFullHd) {
  windows_.monitor.reset();
  windows_.primary = {1280, 720};
  DockAt(400);
  Edge().ApplyDockGeometry(windows_.window, false);
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{ExpandedFor({0, 0, 1280, 720}, 400)});
  // The strip falls back to the same screen as the window: its left edge is 1280 - 28 = 1252.
  EXPECT_EQ(Edge().PeekStripBounds(windows_.window), (ScreenRect{1252, 0, 1280, 720}));

  windows_.primary = {1280, 0};  // one dimension unknown: neither is trusted
  Edge().ApplyDockGeometry(windows_.window, false);
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{ExpandedFor({0, 0, 1920, 1080}, 400)});
}

TEST_F(WindowEdgeTest, SetUpFindsTheWindowTakesItOverAndDocksItTwice) {
  windows_.appears_at_search = 3;
  Edge().DockAtRightEdge("Tidewell", 400);

  EXPECT_EQ(windows_.find_calls, 3);
  // There is one 200 ms sleep for each of the three searches, the successful one included, and
  // then a single 150 ms sleep.
  EXPECT_EQ(sleeper_.sleeps, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 200ms, 150ms}));
  EXPECT_EQ(windows_.hooked, std::vector<WindowHandle>{windows_.window});
  EXPECT_EQ(launches_, 1);
  EXPECT_EQ(Edge().DockedWindow(), windows_.window);
  const Placement expanded = ExpandedFor({0, 0, 1920, 1080}, 400);
  EXPECT_EQ(windows_.TakePlacements(), (std::vector<Placement>{expanded, expanded}));
  EXPECT_FALSE(Edge().IsCollapsed());
}

TEST_F(WindowEdgeTest, SetUpGivesUpSilentlyAfterThirtySearches) {
  windows_.window_title = "Tidewell (renamed)";
  Edge().DockAtRightEdge("Tidewell", 400);

  EXPECT_EQ(windows_.find_calls, 30);
  // Thirty searches at 200 ms each make the set-up give up after six seconds of waiting. No hook,
  // no placement and no watcher may be left behind.
  EXPECT_EQ(sleeper_.sleeps, std::vector<std::chrono::milliseconds>(30, 200ms));
  EXPECT_TRUE(windows_.placements.empty());
  EXPECT_TRUE(windows_.hooked.empty());
  EXPECT_EQ(launches_, 0);
  EXPECT_EQ(Edge().DockedWindow(), 0u);
}

TEST_F(WindowEdgeTest, SetUpAskedToStopEndsAtItsNextWait) {
  windows_.window_title = "Tidewell (renamed)";
  std::stop_source stop;
  sleeper_.on_sleep = [&](size_t count) {
    if (count == 3) stop.request_stop();
  };
  Edge().DockAtRightEdge("Tidewell", 400, stop.get_token());

  // Two searches, then the third wait sees the stop and nothing follows it.
  EXPECT_EQ(windows_.find_calls, 2);
  EXPECT_EQ(sleeper_.sleeps.size(), 3u);
  EXPECT_TRUE(windows_.placements.empty());
  EXPECT_EQ(launches_, 0);
}

TEST_F(WindowEdgeTest, SecondSetUpRedocksTheFirstWindowWithoutTakingItOverAgain) {
  Edge().DockAtRightEdge("Tidewell", 400);
  windows_.TakePlacements();
  const WindowHandle first = windows_.window;
  windows_.window = 0x77;  // a different window with the same title now comes first

  Edge().DockAtRightEdge("Tidewell", 400);
  // The handle taken over first is kept and not looked up anew, so the other window is never
  // moved.
  for (const Placement& p : windows_.TakePlacements()) EXPECT_EQ(p.window, first);
  EXPECT_EQ(windows_.hooked, std::vector<WindowHandle>{first});
  EXPECT_EQ(launches_, 1) << "the watcher starts once per process";
}

TEST_F(WindowEdgeTest, CloseCollapsesAndAClickOnlyExpandsACollapsedWindow) {
  DockAt(400);
  const ScreenRect monitor{0, 0, 1920, 1080};

  // The result of on_click tells whether the click expanded the window, so it is false here and
  // true once the window is collapsed.
  EXPECT_FALSE(windows_.hook.on_click()) << "a click on the expanded window changes nothing";
  EXPECT_TRUE(windows_.TakePlacements().empty());

  windows_.hook.on_close();
  EXPECT_TRUE(Edge().IsCollapsed());
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{CollapsedFor(monitor, 400)});

  EXPECT_TRUE(windows_.hook.on_click());
  EXPECT_FALSE(Edge().IsCollapsed());
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{ExpandedFor(monitor, 400)});
}

// The flag passed in carries the button state from one look to the next. With no docked window it
// is left as it was, with an expanded one it is cleared, and in both cases the next look is due in
// 200 ms.
TEST_F(WindowEdgeTest, WatcherIdlesUntilTheWindowIsDockedAndWhileItIsExpanded) {
  bool previous = true;
  EXPECT_EQ(Edge().WatcherTick(previous), 200ms);
  EXPECT_TRUE(previous) << "nothing docked yet: the flag is left alone";
  EXPECT_EQ(windows_.button_reads, 0);

  DockAt(400);
  EXPECT_EQ(Edge().WatcherTick(previous), 200ms);
  EXPECT_FALSE(previous) << "an expanded window clears the flag";
  EXPECT_EQ(windows_.button_reads, 0);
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
       {{{200, 500}, true, false}, {{1900, 500}, true, false}, {{1900, 500}, false, false}, {{1900, 500}, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DockAt(400);
    Edge().ApplyDockGeometry(windows_.window, true);
    windows_.TakePlacements();
    bool previous = false;
    for (const Look& look : c.looks) {
      windows_.Pointer(look.cursor, look.down);
      EXPECT_EQ(Edge().WatcherTick(previous), 30ms);
      auto placed = windows_.TakePlacements();
      EXPECT_EQ(placed.size(), look.expands ? 1u : 0u) << "at " << look.cursor.x << "," << look.cursor.y;
      if (look.expands) {
        EXPECT_EQ(placed.front(), ExpandedFor({0, 0, 1920, 1080}, 400));
        break;  // expanded: later looks idle
      }
    }
  }
}

TEST_F(WindowEdgeTest, StripIsTheRightmostColumnsOfTheWholeMonitor) {
  windows_.monitor = ScreenRect{-1920, -100, 0, 980};
  DockAt(400);
  struct Case {
    ScreenPoint at;
    bool inside;
  } cases[] = {
      {{-28, -100}, true}, {{-1, 979}, true},   {{-29, 500}, false},
      {{0, 500}, false},   {{-10, 980}, false}, {{-10, -101}, false},
  };
  for (const auto& c : cases) {
    windows_.Pointer(c.at, false);
    EXPECT_EQ(Edge().CursorInPeekStrip(windows_.window), c.inside) << c.at.x << "," << c.at.y;
  }
}

// On a scaled monitor the panel's width and the strip are logical pixels: 400 and 28 at
// 150 % are 600 and 42 physical pixels, and they follow the window to another scaling.
TEST_F(WindowEdgeTest, WidthAndStripScaleWithTheMonitorsDpi) {
  windows_.monitor = ScreenRect{0, 0, 2880, 1620};
  windows_.dpi = 144;
  DockAt(400);
  // Only the client width is scaled, 400 * 144 / 96 = 600. The frame is already in physical
  // pixels, so the outer width is 616.
  const int outer_width = 600 + windows_.frame.width;
  windows_.hook.on_close();
  const Placement collapsed{windows_.window, {2880 - 42, 0}, {outer_width, 1620 + windows_.frame.height}};
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{collapsed});
  // The first column of the 42-pixel strip is 2838 and counts as inside; 2837, tested next, is
  // outside.
  windows_.Pointer({2880 - 42, 800}, false);
  EXPECT_TRUE(Edge().CursorInPeekStrip(windows_.window));
  windows_.Pointer({2880 - 43, 800}, false);
  EXPECT_FALSE(Edge().CursorInPeekStrip(windows_.window));

  // Moved to a 100 % monitor while collapsed: docked anew there, still collapsed.
  windows_.monitor = ScreenRect{0, 0, 1920, 1080};
  windows_.dpi = kStandardDpi;
  windows_.hook.on_dpi_changed();
  EXPECT_TRUE(Edge().IsCollapsed());
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{CollapsedFor({0, 0, 1920, 1080}, 400)});

  // 125 %: 28 logical pixels are 35 physical ones.
  windows_.dpi = 120;
  // No DPI message was sent for this change, yet the click already uses 120: 400 * 1.25 = 500. The
  // scale is therefore read anew when the window is placed.
  EXPECT_TRUE(windows_.hook.on_click());
  EXPECT_EQ(windows_.TakePlacements(), std::vector<Placement>{ExpandedFor({0, 0, 1920, 1080}, 500)});
  EXPECT_EQ(Edge().PeekStripBounds(windows_.window), (ScreenRect{1920 - 35, 0, 1920, 1080}));
}

// A click and a watcher look may both find the window collapsed and expand it at once. Whichever
// comes first, the window must end up expanded and in the right place.
TEST_F(WindowEdgeTest, ExpansionsRacingFromTheWindowAndTheWatcherBothLandExpanded) {
  DockAt(400);
  const Placement expanded = ExpandedFor({0, 0, 1920, 1080}, 400);
  windows_.Pointer({1910, 500}, true);
  for (int round = 0; round < 50; ++round) {
    windows_.hook.on_close();
    windows_.TakePlacements();
    // Both threads spin on this flag, so they set off at nearly the same moment and the calls have
    // a good chance of overlapping.
    std::atomic<bool> go{false};
    // Cleared in each round, since the button stays down throughout; with true the watcher would
    // take it for a held button and not expand.
    bool previous = false;
    std::thread watcher([&] {
      while (!go) std::this_thread::yield();
      Edge().WatcherTick(previous);
    });
    std::thread clicker([&] {
      while (!go) std::this_thread::yield();
      windows_.hook.on_click();
    });
    go = true;
    watcher.join();
    clicker.join();
    EXPECT_FALSE(Edge().IsCollapsed());
    auto placed = windows_.TakePlacements();
    ASSERT_GE(placed.size(), 1u);
    // One placement means that the later call found the window already expanded, two that both
    // calls placed it. Either is fine as long as each one is the expanded position.
    ASSERT_LE(placed.size(), 2u);
    for (const Placement& p : placed) EXPECT_EQ(p, expanded);
  }
}

}  // namespace

}  // namespace tidewell
