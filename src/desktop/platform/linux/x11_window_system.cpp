/*
 * Finds, measures, places and raises windows over one X connection, which the first call that
 * needs it opens and later calls share under display_lock_. The public methods that use this
 * connection take the lock and call XDisplay; the private helpers for titles, process ids, frames
 * and the pointer rely on both having been done. PlaceWindow records when it last moved a window,
 * and LeftButtonPressed uses that time to tell a new click from an old one. The button itself is
 * watched on a separate connection.
 */
#include "desktop/platform/linux/x11_window_system.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/platform/linux/gtk_dock_hook.h"
#include "desktop/platform/linux/x11_errors.h"
#include "desktop/platform/linux/x11_pointer.h"

namespace tidewell {

namespace {

// How deep below the root a titled window may sit: window managers put the application's
// window inside a frame, some inside two.
constexpr int kTitleSearchDepth = 4;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
// Owns memory that Xlib allocated and that must go back through XFree, on early returns as well.
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// A property's items of format 32 (Xlib hands them over as longs), or nothing.
std::vector<long> CardinalProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  // Offset and length count 32-bit units, so at most 64 items are read.
  int status = XGetWindowProperty(display, window, property, 0, 64, False, type, &actual_type, &actual_format, &count,
                                  &remaining, &raw);
  XPtr<unsigned char> data(raw);
  // For a missing property the server reports type None, and for one of another type its real type
  // without items, so the type test catches both.
  if (status != Success || actual_type != type || actual_format != 32 || data == nullptr) return {};
  const long* items = reinterpret_cast<const long*>(data.get());
  return std::vector<long>(items, items + count);
}

// Each side is clamped at 0 before multiplying; otherwise two rectangles apart in both directions
// would give two negative sides and a positive area.
long OverlapArea(const ScreenRect& a, const ScreenRect& b) {
  long w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
  long h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  return w * h;
}

// The gap on each axis is 0 where the ranges meet. With a at 0..100 and b at 130..200, dx = max(0,
// 30, -200) = 30. The square is enough for comparing distances.
long DistanceSquared(const ScreenRect& a, const ScreenRect& b) {
  long dx = std::max({0, b.left - a.right, a.left - b.right});
  long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// Right and bottom are exclusive: a monitor 1920 wide at x = 1920 covers 1920..3840.
ScreenRect RectOf(const XRRMonitorInfo& m) { return ScreenRect{m.x, m.y, m.x + m.width, m.y + m.height}; }

}  // namespace

X11WindowSystem::~X11WindowSystem() {
  if (display_ != nullptr) {
    ForgetXErrors(display_);
    XCloseDisplay(display_);
  }
}

// Caller holds display_lock_. The connection is tried once per object: a failure is remembered
// too, and later calls return null at once.
Display* X11WindowSystem::XDisplay() {
  if (open_tried_) return display_;
  open_tried_ = true;
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return nullptr;
  TolerateXErrors(display_);
  return display_;
}

std::string X11WindowSystem::TitleOf(Window window) {
  Display* d = display_;
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  // The length is in 32-bit units, so up to 4096 bytes of the title are read.
  if (XGetWindowProperty(d, window, net_name, 0, 1024, False, utf8, &actual_type, &actual_format, &count, &remaining,
                         &raw) == Success) {
    XPtr<unsigned char> data(raw);
    if (actual_type == utf8 && actual_format == 8 && data != nullptr)
      return std::string(reinterpret_cast<const char*>(data.get()), count);
  }
  // Without a UTF-8 title the older WM_NAME is used; it may be in another encoding and is
  // converted, so that the result can be compared with a UTF-8 string.
  XTextProperty text{};
  if (XGetWMName(d, window, &text) == 0 || text.value == nullptr) return {};
  XPtr<unsigned char> value(text.value);
  char** list = nullptr;
  int list_count = 0;
  std::string title;
  // Success is 0 and a positive result counts characters that could not be converted, so a partly
  // converted title is accepted and only the negative error codes are refused.
  if (Xutf8TextPropertyToTextList(d, &text, &list, &list_count) >= Success && list != nullptr) {
    if (list_count > 0) title = list[0];
    XFreeStringList(list);
  }
  return title;
}

// Gives 0 for a window that does not state its process, which matches no id that FindProcessWindow
// lets through.
int64_t X11WindowSystem::ProcessOf(Window window) {
  std::vector<long> pid = CardinalProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL);
  return pid.empty() ? 0 : static_cast<int64_t>(pid[0]);
}

// Depth-first search below `parent`, which is not tested itself; a process_id of 0 accepts any
// process. `depth` counts the levels left: a call with 4 tests children at 4 and their descendants
// down to 1. A window whose children cannot be read, perhaps because it has just gone, yields None
// and the search moves on to its siblings.
Window X11WindowSystem::SearchTitle(Window parent, const std::string& title, int64_t process_id, int depth) {
  Window root = None;
  Window parent_of_parent = None;
  Window* raw_children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, parent, &root, &parent_of_parent, &raw_children, &count) == 0) return None;
  XPtr<Window> children(raw_children);
  // Children come bottom to top; the topmost match wins, as in the desktop's own order.
  for (unsigned int i = count; i-- > 0;) {
    Window child = children.get()[i];
    if (TitleOf(child) == title && (process_id == 0 || ProcessOf(child) == process_id)) return child;
    if (depth > 1) {
      if (Window inner = SearchTitle(child, title, process_id, depth - 1); inner != None) return inner;
    }
  }
  return None;
}

WindowHandle X11WindowSystem::FindWindowByTitle(const std::string& title) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return 0;
  return SearchTitle(DefaultRootWindow(d), title, 0, kTitleSearchDepth);
}

WindowHandle X11WindowSystem::FindProcessWindow(const std::string& title, int64_t process_id) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  // An id of 0 would mean any process to SearchTitle, so it is refused here.
  if (d == nullptr || process_id <= 0) return 0;
  return SearchTitle(DefaultRootWindow(d), title, process_id, kTitleSearchDepth);
}

void X11WindowSystem::AskToComeForward(WindowHandle window) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, kComeForwardMessage, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  // No event mask: the event goes to the client that made the window, the running panel.
  XSendEvent(d, window, False, NoEventMask, &event);
  // Sending only fills Xlib's buffer; without the flush the request could stay there, since no
  // reply is awaited.
  XFlush(d);
}

std::optional<ScreenRect> X11WindowSystem::MonitorRect(WindowHandle window) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(d);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  // The position in the attributes is relative to the parent, which may be a window manager's
  // frame, so the window's own corner is translated to root coordinates instead.
  if (XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  ScreenRect window_rect{x, y, x + attributes.width, y + attributes.height};

  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  if (monitors == nullptr) return std::nullopt;
  std::optional<ScreenRect> best;
  // Starting at -1 lets the first monitor win even with no overlap, so that there is a candidate
  // to compare distances with.
  long best_overlap = -1;
  long best_distance = LONG_MAX;
  // The monitor holding most of the window; for a window on none, the nearest one.
  for (int i = 0; i < count; ++i) {
    ScreenRect m = RectOf(monitors[i]);
    long overlap = OverlapArea(window_rect, m);
    long distance = DistanceSquared(window_rect, m);
    // Distance counts only while no monitor has overlapped the window. For a window at x
    // 2000..2100 and monitors at 0..1000 and 1000..1900 in the same rows, both overlaps are 0 and
    // the squared distances are 1000000 and 10000, so the second wins. On a tie the earlier
    // monitor stays.
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
      best = m;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  XRRFreeMonitors(monitors);
  return best;
}

// Takes the monitor marked primary, else the first one listed; without RandR or any monitor, the
// size of the whole default screen.
PixelSize X11WindowSystem::PrimaryScreenSize() {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return {};
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
      int chosen = 0;
      for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) {
          chosen = i;
          break;
        }
      }
      // The size is copied out because the monitor list is freed before returning.
      std::optional<PixelSize> primary;
      if (count > 0) primary = PixelSize{monitors[chosen].width, monitors[chosen].height};
      XRRFreeMonitors(monitors);
      if (primary) return *primary;
    }
  }
  return PixelSize{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

FrameExtents X11WindowSystem::FrameExtentsOf(Window window) {
  // Set by a window manager that draws a frame; without one the client area is the window.
  std::vector<long> extents =
      CardinalProperty(display_, window, XInternAtom(display_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
  if (extents.size() < 4) return {};
  // The property lists its items as left, right, top, bottom.
  return FrameExtents{static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                      static_cast<int>(extents[3])};
}

PixelSize X11WindowSystem::OuterSizeForClient(WindowHandle window, PixelSize client) {
  MutexLock lock(display_lock_);
  if (XDisplay() == nullptr) return client;
  FrameExtents frame = FrameExtentsOf(window);
  // With a frame of 5 left, 5 right, 30 top and 5 bottom, a client of 400 x 600 becomes 410 x 635.
  return PixelSize{client.width + frame.left + frame.right, client.height + frame.top + frame.bottom};
}

void X11WindowSystem::PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return;
  FrameExtents frame = FrameExtentsOf(window);
  // A window manager puts the frame's top-left corner at the requested position (the
  // window's default north-west gravity) and takes the size as the client's.
  int width = std::max(1, outer.width - frame.left - frame.right);
  // Reverses OuterSizeForClient: 635 less 30 and 5 gives 600 again. The floor of 1 is needed
  // because X refuses a size of 0, and a negative one would become huge in the cast to unsigned.
  int height = std::max(1, outer.height - frame.top - frame.bottom);
  XMoveResizeWindow(d, window, at.x, at.y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
  // LeftButtonPressed ignores short presses that are not later than this moment.
  last_placement_ = std::chrono::steady_clock::now();
}

// Window managers that follow the EWMH standard keep this property on the root window;
// BringToFront acts on the window itself when it is absent.
bool X11WindowSystem::WindowManagerRunning() {
  return !CardinalProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW)
              .empty();
}

void X11WindowSystem::BringToFront(WindowHandle window) {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return;
  if (WindowManagerRunning()) {
    // The window manager owns stacking and focus; ask it as a pager would.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // In EWMH, source 2 marks a request from a pager, which stands for a direct user action; a
    // window manager may treat an ordinary application's request more strictly.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with these masks because that is where a window manager listens for such
    // requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
  }
  XFlush(d);
}

ScreenPoint X11WindowSystem::CursorPosition() {
  MutexLock lock(display_lock_);
  Display* d = XDisplay();
  if (d == nullptr) return {};
  const PointerState p = QueryPointer(d);
  if (!p.ok) return {};
  return ScreenPoint{p.root_x, p.root_y};
}

// The display must already be open; LeftButtonPressed makes sure of it by testing XDisplay first.
bool X11WindowSystem::QueryButtonDown() {
  const PointerState p = QueryPointer(display_);
  return p.ok && (p.mask & Button1Mask) != 0;
}

bool X11WindowSystem::LeftButtonPressed() {
  MutexLock lock(display_lock_);
  // The watch is started by the first look, and a failed start is not repeated.
  if (!button_watch_tried_) {
    button_watch_tried_ = true;
    button_watch_running_ = buttons_.Start();
  }
  // Without XInput2 the button can only be polled, and short clicks between looks are lost.
  if (!button_watch_running_) return XDisplay() != nullptr && QueryButtonDown();

  // Each look moves the mark, so a short press is reported once. With looks at 0, 100 and 200 ms
  // and a press at 40 released at 60, the look at 100 finds 40 > 0 and reports it, while the one
  // at 200 compares 40 with 100 and does not. Had a window been placed at 50, the look at 100
  // would compare 40 with 50 and stay silent.
  auto previous_look = std::exchange(last_button_look_, std::chrono::steady_clock::now());
  // A short press counts when it came after the previous look and after the latest move of a
  // window: the press on the close button that collapsed the window is not a new press.
  bool pressed_since_last_look = buttons_.LastPress() > std::max(previous_look, last_placement_);
  return buttons_.Down() || pressed_since_last_look;
}

bool X11WindowSystem::InstallDockHook(WindowHandle window, DockHook hook) {
  // Not under display_lock_: this waits for the main thread, which may be placing the window.
  return InstallGtkDockHook(static_cast<Window>(window), std::move(hook));
}

}  // namespace tidewell
