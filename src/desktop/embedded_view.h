#pragma once
// A native top-level window hosting the platform's web engine. Every operation runs on the
// main thread, the one that later runs the event loop.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace tidewell {

// The page's own background (the start of display.html's gradient): the window shows it, with
// kStartingText, from its first frame until the page has drawn, so the panel never flashes white.
struct PanelColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
inline constexpr PanelColor kPanelBackground{0x66, 0x7e, 0xea};
inline constexpr const char* kStartingText = "正在启动 Tidewell…";

// What the page runs when the panel collapses to its peek strip or opens again; a page that
// does not define the function (the setup page) ignores it.
inline constexpr const char* kCollapsedScript = "window.tidewellPanelCollapsed && window.tidewellPanelCollapsed(true)";
inline constexpr const char* kExpandedScript = "window.tidewellPanelCollapsed && window.tidewellPanelCollapsed(false)";

class EmbeddedView {
 public:
  virtual ~EmbeddedView() = default;
  // Creates and shows a new top-level window, without developer tools.
  virtual Result<> Create() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The window's size; the user may still resize it.
  virtual void SetSize(int width, int height) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Runs the event loop until the window is gone.
  virtual void Run() = 0;
  virtual void Destroy() = 0;
  // Tells the page that the panel is now collapsed to its strip, or open again. Unlike the
  // calls above, safe from any thread (the docking's watcher calls it): the work is handed to
  // the main thread. A page loaded later is told again. A view without a page ignores it.
  virtual void TellPageCollapsed(bool collapsed) { (void)collapsed; }
};

}  // namespace tidewell
