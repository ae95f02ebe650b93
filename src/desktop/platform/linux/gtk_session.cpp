#include "desktop/platform/linux/gtk_session.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

bool NonEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Shared between the waiting thread and the main thread, so that a waiter that gave up
// leaves nothing dangling behind.
struct MainThreadCall {
  std::function<void()> work;
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
};

gboolean RunCall(gpointer data) {
  auto* call = static_cast<std::shared_ptr<MainThreadCall>*>(data);
  (*call)->work();
  {
    std::lock_guard lock((*call)->done_lock);
    (*call)->done = true;
  }
  (*call)->done_signal.notify_all();
  return G_SOURCE_REMOVE;
}

void DropCall(gpointer data) { delete static_cast<std::shared_ptr<MainThreadCall>*>(data); }

}  // namespace

bool DisplayAvailable() { return NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY"); }

bool EnsureGtk() {
  static const bool kReady = [] {
    // The docking works on X11 windows; on a Wayland session that also runs XWayland the
    // window goes there. Plain Wayland still shows the window, undocked.
    gdk_set_allowed_backends("x11,*");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return kReady;
}

bool RunOnMainThread(std::function<void()> work, std::chrono::milliseconds limit) {
  auto call = std::make_shared<MainThreadCall>();
  call->work = std::move(work);
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunCall, new std::shared_ptr<MainThreadCall>(call), DropCall);
  std::unique_lock lock(call->done_lock);
  return call->done_signal.wait_for(lock, limit, [&] { return call->done; });
}
