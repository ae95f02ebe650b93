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

namespace {

// How deep below the root a titled window may sit: window managers put the application's
// window inside a frame, some inside two.
constexpr int TitleSearchDepth = 4;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// A property's items of format 32 (Xlib hands them over as longs), or nothing.
std::vector<long> cardinalProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &actualFormat,
                                  &count, &remaining, &raw);
  XPtr<unsigned char> data(raw);
  if (status != Success || actualType != type || actualFormat != 32 || data == nullptr) return {};
  const long* items = reinterpret_cast<const long*>(data.get());
  return std::vector<long>(items, items + count);
}

long overlapArea(const ScreenRect& a, const ScreenRect& b) {
  long w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
  long h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  return w * h;
}

long distanceSquared(const ScreenRect& a, const ScreenRect& b) {
  long dx = std::max({0, b.left - a.right, a.left - b.right});
  long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

ScreenRect rectOf(const XRRMonitorInfo& m) { return ScreenRect{m.x, m.y, m.x + m.width, m.y + m.height}; }

}  // namespace

X11WindowSystem::~X11WindowSystem() {
  if (display_ != nullptr) {
    forgetXErrors(display_);
    XCloseDisplay(display_);
  }
}

Display* X11WindowSystem::display() {
  if (openTried_) return display_;
  openTried_ = true;
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return nullptr;
  tolerateXErrors(display_);
  return display_;
}

std::string X11WindowSystem::titleOf(Window window) {
  Display* d = display_;
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(d, window, netName, 0, 1024, False, utf8, &actualType, &actualFormat, &count, &remaining,
                         &raw) == Success) {
    XPtr<unsigned char> data(raw);
    if (actualType == utf8 && actualFormat == 8 && data != nullptr)
      return std::string(reinterpret_cast<const char*>(data.get()), count);
  }
  XTextProperty text{};
  if (XGetWMName(d, window, &text) == 0 || text.value == nullptr) return {};
  XPtr<unsigned char> value(text.value);
  char** list = nullptr;
  int listCount = 0;
  std::string title;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &listCount) >= Success && list != nullptr) {
    if (listCount > 0) title = list[0];
    XFreeStringList(list);
  }
  return title;
}

Window X11WindowSystem::searchTitle(Window parent, const std::string& title, int depth) {
  Window root = None;
  Window parentOfParent = None;
  Window* rawChildren = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, parent, &root, &parentOfParent, &rawChildren, &count) == 0) return None;
  XPtr<Window> children(rawChildren);
  // Children come bottom to top; the topmost match wins, as in the desktop's own order.
  for (unsigned int i = count; i-- > 0;) {
    Window child = children.get()[i];
    if (titleOf(child) == title) return child;
    if (depth > 1) {
      if (Window inner = searchTitle(child, title, depth - 1); inner != None) return inner;
    }
  }
  return None;
}

WindowHandle X11WindowSystem::findWindowByTitle(const std::string& title) {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return 0;
  return searchTitle(DefaultRootWindow(d), title, TitleSearchDepth);
}

std::optional<ScreenRect> X11WindowSystem::monitorRect(WindowHandle window) {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(d);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  if (XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child) == 0) return std::nullopt;
  ScreenRect windowRect{x, y, x + attributes.width, y + attributes.height};

  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase)) return std::nullopt;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
  if (monitors == nullptr) return std::nullopt;
  std::optional<ScreenRect> best;
  long bestOverlap = -1;
  long bestDistance = LONG_MAX;
  // The monitor holding most of the window; for a window on none, the nearest one.
  for (int i = 0; i < count; ++i) {
    ScreenRect m = rectOf(monitors[i]);
    long overlap = overlapArea(windowRect, m);
    long distance = distanceSquared(windowRect, m);
    if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && distance < bestDistance)) {
      best = m;
      bestOverlap = overlap;
      bestDistance = distance;
    }
  }
  XRRFreeMonitors(monitors);
  return best;
}

PixelSize X11WindowSystem::primaryScreenSize() {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return {};
  int eventBase = 0;
  int errorBase = 0;
  if (XRRQueryExtension(d, &eventBase, &errorBase)) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
      int chosen = 0;
      for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) {
          chosen = i;
          break;
        }
      }
      std::optional<PixelSize> primary;
      if (count > 0) primary = PixelSize{monitors[chosen].width, monitors[chosen].height};
      XRRFreeMonitors(monitors);
      if (primary) return *primary;
    }
  }
  return PixelSize{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

FrameExtents X11WindowSystem::frameExtents(Window window) {
  // Set by a window manager that draws a frame; without one the client area is the window.
  std::vector<long> extents =
      cardinalProperty(display_, window, XInternAtom(display_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
  if (extents.size() < 4) return {};
  return FrameExtents{static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                      static_cast<int>(extents[3])};
}

PixelSize X11WindowSystem::outerSizeForClient(WindowHandle window, PixelSize client) {
  std::lock_guard lock(displayLock);
  if (display() == nullptr) return client;
  FrameExtents frame = frameExtents(window);
  return PixelSize{client.width + frame.left + frame.right, client.height + frame.top + frame.bottom};
}

void X11WindowSystem::placeWindow(WindowHandle window, ScreenPoint at, PixelSize outer) {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return;
  FrameExtents frame = frameExtents(window);
  // A window manager puts the frame's top-left corner at the requested position (the
  // window's default north-west gravity) and takes the size as the client's.
  int width = std::max(1, outer.width - frame.left - frame.right);
  int height = std::max(1, outer.height - frame.top - frame.bottom);
  XMoveResizeWindow(d, window, at.x, at.y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(d);
  lastPlacement_ = std::chrono::steady_clock::now();
}

bool X11WindowSystem::windowManagerRunning() {
  return !cardinalProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW)
              .empty();
}

void X11WindowSystem::bringToFront(WindowHandle window) {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return;
  if (windowManagerRunning()) {
    // The window manager owns stacking and focus; ask it as a pager would.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
  }
  XFlush(d);
}

ScreenPoint X11WindowSystem::cursorPosition() {
  std::lock_guard lock(displayLock);
  Display* d = display();
  if (d == nullptr) return {};
  const PointerState p = QueryPointer(d);
  if (!p.ok) return {};
  return ScreenPoint{p.rootX, p.rootY};
}

bool X11WindowSystem::queryButtonDown() {
  const PointerState p = QueryPointer(display_);
  return p.ok && (p.mask & Button1Mask) != 0;
}

bool X11WindowSystem::leftButtonPressed() {
  std::lock_guard lock(displayLock);
  if (!buttonWatchTried_) {
    buttonWatchTried_ = true;
    buttonWatchRunning_ = buttons_.start();
  }
  // Without XInput2 the button can only be polled, and short clicks between looks are lost.
  if (!buttonWatchRunning_) return display() != nullptr && queryButtonDown();

  auto previousLook = std::exchange(lastButtonLook_, std::chrono::steady_clock::now());
  // A short press counts when it came after the previous look and after the latest move of a
  // window: the press on the close button that collapsed the window is not a new press.
  bool pressedSinceLastLook = buttons_.lastPress() > std::max(previousLook, lastPlacement_);
  return buttons_.down() || pressedSinceLastLook;
}

bool X11WindowSystem::installDockHook(WindowHandle window, DockHook hook) {
  // Not under displayLock: this waits for the main thread, which may be placing the window.
  return installGtkDockHook(static_cast<Window>(window), std::move(hook));
}
