/*
 * Tracks the left button from XInput2 raw events on a private X connection, so that Down and
 * LastPress only read atomics. Start selects the events, seeds the state with one pointer query
 * and then starts the thread, which alone uses the connection until the destructor has joined it.
 * Run alternates between draining Xlib's queue through HandlePending and sleeping in poll.
 */
#include "desktop/platform/linux/x11_button_watch.h"

#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include "desktop/platform/linux/x11_errors.h"
#include "desktop/platform/linux/x11_pointer.h"

namespace tidewell {

// The thread polls the pipe and the display, so it is joined before either is closed. Each member
// is tested because Start may have stopped half way.
X11ButtonWatch::~X11ButtonWatch() {
  if (thread_.joinable()) {
    char stop = 1;
    (void)!write(wake_write_, &stop, 1);
    thread_.join();
  }
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
  if (display_ != nullptr) {
    ForgetXErrors(display_);
    XCloseDisplay(display_);
  }
}

bool X11ButtonWatch::Start() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return false;
  TolerateXErrors(display_);
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 2;
  if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error) ||
      XIQueryVersion(display_, &major, &minor) != Success)
    return false;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  wake_read_ = pipe_ends[0];
  wake_write_ = pipe_ends[1];

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  // Selected before the pointer query below, so that a press between the two is queued as an event
  // and not missed.
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  // From here on the events keep the state; this is where it starts.
  if (const PointerState p = QueryPointer(display_); p.ok) down_.store((p.mask & Button1Mask) != 0);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void X11ButtonWatch::Run() {
  pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    // Xlib may already hold events read along with an earlier reply: take those first.
    HandlePending();
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

void X11ButtonWatch::HandlePending() {
  // The mapping is read at most once per call, and only when a button event turns up.
  unsigned char map[256] = {};
  int buttons = -1;  // pointer mapping not read yet
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
    if (!XGetEventData(display_, cookie)) continue;
    if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
      // Raw events carry the physical button; the pointer mapping says which is the left one.
      if (buttons < 0) buttons = XGetPointerMapping(display_, map, sizeof map);
      int physical = static_cast<const XIRawEvent*>(cookie->data)->detail;
      // The map starts at button 1: with a left-handed mapping of 3, 2, 1, physical button 3 reads
      // map[2] = 1, the left button.
      int logical = physical >= 1 && physical <= buttons ? map[physical - 1] : physical;
      if (logical == Button1) {
        bool pressed = cookie->evtype == XI_RawButtonPress;
        // Stored before the flag, so that a reader who sees this press in down_ also finds its
        // time.
        if (pressed) last_press_.store(Clock::now().time_since_epoch().count());
        down_.store(pressed);
      }
    }
    XFreeEventData(display_, cookie);
  }
}

}  // namespace tidewell
