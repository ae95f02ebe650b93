#include "desktop/platform/linux/gtk_session.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "common/mutex.h"

namespace tidewell {

namespace {

bool NonEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Shared between the waiting thread and the main thread, so that a waiter that gave up
// leaves nothing dangling behind.
struct MainThreadCall {
  std::function<void()> work;
  Mutex done_lock;
  CondVar done_signal;
  bool done GUARDED_BY(done_lock) = false;
};

gboolean RunCall(gpointer data) {
  MainThreadCall& call = **static_cast<std::shared_ptr<MainThreadCall>*>(data);
  call.work();
  {
    MutexLock lock(call.done_lock);
    call.done = true;
  }
  call.done_signal.NotifyAll();
  return G_SOURCE_REMOVE;
}

void DropCall(gpointer data) { delete static_cast<std::shared_ptr<MainThreadCall>*>(data); }

gboolean RunPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void DropPosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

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
  MutexLock lock(call->done_lock);
  return call->done_signal.WaitFor(call->done_lock, limit, [&]() REQUIRES(call->done_lock) { return call->done; });
}

void PostToMainThread(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunPosted, new std::function<void()>(std::move(work)),
                             DropPosted);
}

}  // namespace tidewell
