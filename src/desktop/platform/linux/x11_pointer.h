#pragma once
// The pointer as the X server sees it on the root window of the default screen.

#include <X11/Xlib.h>

namespace tidewell {

struct PointerState {
  bool ok = false;  // false when the server could not tell (pointer on another screen)
  int root_x = 0;
  int root_y = 0;
  unsigned int mask = 0;  // button and modifier state
};

inline PointerState QueryPointer(Display* d) {
  PointerState s;
  Window root = None;
  Window child = None;
  int x = 0;
  int y = 0;
  s.ok = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &s.root_x, &s.root_y, &x, &y, &s.mask) != 0;
  return s;
}

}  // namespace tidewell
