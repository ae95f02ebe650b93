#include "desktop/platform/linux/gtk_dock_hook.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

#include "desktop/platform/linux/gtk_session.h"

namespace tidewell {

namespace {

constexpr const char* kHookKey = "tidewell-dock-hook";
constexpr const char* kGestureKey = "tidewell-dock-gesture";
// Long enough for a busy event loop; a loop that has ended never answers.
constexpr std::chrono::milliseconds kHookInstallLimit{5000};

GtkWindow* ToplevelWithXid(Window xid) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) && GDK_WINDOW_XID(gdk_window) == xid)
      found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

// What the window's handlers share; freed with the window.
struct AttachedHook {
  DockHook hook;
  GtkWindow* window = nullptr;
  Atom come_forward = None;
};

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AttachedHook*>(data)->hook.on_close();
  return TRUE;  // handled: the window stays
}

void OnPressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
  // The gesture never claims the press, so the page still receives it.
  static_cast<AttachedHook*>(data)->hook.on_click();
}

GdkFilterReturn OnComeForward(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(native);
  auto* attached = static_cast<AttachedHook*>(data);
  if (event->type != ClientMessage || event->xclient.message_type != attached->come_forward) return GDK_FILTER_CONTINUE;
  // The same expansion as a press on the peek strip; an expanded window is only raised.
  attached->hook.on_click();
  gtk_window_present(attached->window);
  return GDK_FILTER_REMOVE;
}

void DeleteHook(gpointer data) { delete static_cast<AttachedHook*>(data); }

bool Attach(Window xid, DockHook hook) {
  GtkWindow* window = ToplevelWithXid(xid);
  if (window == nullptr) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  auto* owned =
      new AttachedHook{std::move(hook), window,
                       gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk_window), kComeForwardMessage)};
  g_object_set_data_full(G_OBJECT(window), kHookKey, owned, DeleteHook);
  // Goes with the GDK window, which goes before the data above.
  gdk_window_add_filter(gdk_window, OnComeForward, owned);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), owned);
  // Capture phase: the web view takes presses for itself and would never let them bubble up.
  GtkGesture* gesture = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(gesture, "pressed", G_CALLBACK(OnPressed), owned);
  g_object_set_data_full(G_OBJECT(window), kGestureKey, gesture, g_object_unref);
  return true;
}

}  // namespace

bool InstallGtkDockHook(Window xid, DockHook hook) {
  auto attached = std::make_shared<bool>(false);
  bool ran =
      RunOnMainThread([xid, attached, hook = std::move(hook)]() mutable { *attached = Attach(xid, std::move(hook)); },
                      kHookInstallLimit);
  return ran && *attached;
}

}  // namespace tidewell
