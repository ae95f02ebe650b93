#include "desktop/platform/linux/gtk_dock_hook.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

#include "desktop/platform/linux/gtk_session.h"

namespace {

constexpr const char* HookKey = "tidewell-dock-hook";
constexpr const char* GestureKey = "tidewell-dock-gesture";
// Long enough for a busy event loop; a loop that has ended never answers.
constexpr std::chrono::milliseconds HookInstallLimit{5000};

GtkWindow* toplevelWithXid(Window xid) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow) && GDK_WINDOW_XID(gdkWindow) == xid)
      found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<DockHook*>(data)->onClose();
  return TRUE;  // handled: the window stays
}

void onPressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
  // The gesture never claims the press, so the page still receives it.
  static_cast<DockHook*>(data)->onClick();
}

void deleteHook(gpointer data) { delete static_cast<DockHook*>(data); }

bool attach(Window xid, DockHook hook) {
  GtkWindow* window = toplevelWithXid(xid);
  if (window == nullptr) return false;
  auto* owned = new DockHook(std::move(hook));
  g_object_set_data_full(G_OBJECT(window), HookKey, owned, deleteHook);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), owned);
  // Capture phase: the web view takes presses for itself and would never let them bubble up.
  GtkGesture* gesture = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(gesture, "pressed", G_CALLBACK(onPressed), owned);
  g_object_set_data_full(G_OBJECT(window), GestureKey, gesture, g_object_unref);
  return true;
}

}  // namespace

bool installGtkDockHook(Window xid, DockHook hook) {
  auto attached = std::make_shared<bool>(false);
  bool ran = runOnMainThread([xid, attached, hook = std::move(hook)]() mutable { *attached = attach(xid, std::move(hook)); },
                             HookInstallLimit);
  return ran && *attached;
}
