// Small X11 probe for the desktop tests: find a window by exact title, read its geometry,
// ask it to close the way a window manager does, and take a screenshot.
//   desktop_probe find TITLE        prints the window id, exit 1 when none has that title
//   desktop_probe geometry ID       prints "x y width height" in root coordinates
//   desktop_probe close ID          sends WM_DELETE_WINDOW
//   desktop_probe screenshot FILE   writes the whole screen as PNG
//   desktop_probe region FILE X,Y,W,H  writes that part of the screen as PNG
//   desktop_probe stats FILE        prints "white=N panel=N": per mille of the picture's pixels that
//                                   are white, and that are the panel's colour (#667eea)
//   desktop_probe diff FILE FILE    prints the per mille of pixels that differ between two pictures of
//                                   one size (by more than a rounding's worth in any channel)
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

bool Near(int value, int want, int slack) { return value >= want - slack && value <= want + slack; }

// Calls `each` with the red, green and blue of every pixel of `picture`.
template <typename F>
void ForEachPixel(GdkPixbuf* picture, F each) {
  const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), step = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * step;
      each(x, y, p[0], p[1], p[2]);
    }
}

int Stats(const char* file) {
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(file, nullptr);
  if (picture == nullptr) return 1;
  long white = 0, panel = 0, all = 0;
  ForEachPixel(picture, [&](int, int, int r, int g, int b) {
    ++all;
    if (r >= 235 && g >= 235 && b >= 235) ++white;  // white or the toolkit's off-white
    if (Near(r, 0x66, 10) && Near(g, 0x7e, 10) && Near(b, 0xea, 10)) ++panel;
  });
  std::printf("white=%ld panel=%ld\n", white * 1000 / all, panel * 1000 / all);
  g_object_unref(picture);
  return 0;
}

int Diff(const char* first_file, const char* second_file) {
  GdkPixbuf* first = gdk_pixbuf_new_from_file(first_file, nullptr);
  GdkPixbuf* second = gdk_pixbuf_new_from_file(second_file, nullptr);
  if (first == nullptr || second == nullptr || gdk_pixbuf_get_width(first) != gdk_pixbuf_get_width(second) ||
      gdk_pixbuf_get_height(first) != gdk_pixbuf_get_height(second))
    return 1;
  const int stride = gdk_pixbuf_get_rowstride(second), step = gdk_pixbuf_get_n_channels(second);
  const guchar* other = gdk_pixbuf_get_pixels(second);
  long differing = 0, all = 0;
  ForEachPixel(first, [&](int x, int y, int r, int g, int b) {
    const guchar* p = other + y * stride + x * step;
    ++all;
    if (!Near(p[0], r, 24) || !Near(p[1], g, 24) || !Near(p[2], b, 24)) ++differing;
  });
  std::printf("%ld\n", differing * 1000 / all);
  g_object_unref(first);
  g_object_unref(second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  const int wanted = command == "region" || command == "diff" ? 4 : 3;
  if (argc != wanted) {
    std::fprintf(stderr,
                 "usage: desktop_probe find|geometry|close|screenshot|stats ARG, region FILE X,Y,W,H, diff A B\n");
    return 2;
  }
  if (command == "stats") return Stats(argv[2]);
  if (command == "diff") return Diff(argv[2], argv[3]);
  if (command == "screenshot" || command == "region") {
    gdk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    if (command == "region" && std::sscanf(argv[3], "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return 2;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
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
