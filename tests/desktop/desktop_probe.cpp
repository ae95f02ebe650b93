// Small X11 probe for the desktop tests: find a window by exact title, read its geometry,
// ask it to close the way a window manager does, and take a screenshot.
//   desktop_probe find TITLE        prints the window id, exit 1 when none has that title
//   desktop_probe geometry ID       prints "x y width height" in root coordinates
//   desktop_probe close ID          sends WM_DELETE_WINDOW
//   desktop_probe screenshot FILE   writes the whole screen as PNG
//   desktop_probe cover X,Y,W,H     keeps a window of another client over that area until killed

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string TitleOf(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type, &format, &count,
                         &rest, &data) == Success &&
      data != nullptr) {
    if (type == utf8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

Window Find(Display* d, Window parent, const std::string& title, int depth) {
  Window root, up, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return None;
  Window found = None;
  for (unsigned int i = n; i-- > 0 && found == None;) {
    if (TitleOf(d, children[i]) == title) found = children[i];
    else if (depth > 1) found = Find(d, children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop_probe find|geometry|close|screenshot ARG\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "screenshot") {
    gdk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    if (shot == nullptr || !gdk_pixbuf_save(shot, argv[2], "png", nullptr, nullptr)) return 1;
    g_object_unref(shot);
    return 0;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XSetErrorHandler(IgnoreErrors);
  if (command == "find") {
    Window w = Find(d, DefaultRootWindow(d), argv[2], 4);
    if (w == None) return 1;
    std::printf("%lu\n", w);
    return 0;
  }
  Window w = std::strtoul(argv[2], nullptr, 0);
  if (command == "geometry") {
    XWindowAttributes a;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
      return 1;
    std::printf("%d %d %d %d\n", x, y, a.width, a.height);
    return 0;
  }
  if (command == "cover") {
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(argv[2], "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return 2;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x3366cc;
    a.event_mask = ButtonPressMask | ButtonReleaseMask;  // takes the clicks for itself
    Window cover = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, cover);
    XSync(d, False);
    std::printf("%lu\n", cover);
    std::fflush(stdout);
    for (;;) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  if (command == "close") {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
  }
  return 2;
}
