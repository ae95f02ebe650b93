#include "desktop/platform/linux/linux_desktop_services.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "desktop/platform/linux/gtk_session.h"

// The C library's own variable: declared outside the namespace, as the library defines it.
extern char** environ;

namespace tidewell {

namespace {

GtkMessageType MessageTypeOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation: return GTK_MESSAGE_INFO;
    case MessageKind::kWarning: return GTK_MESSAGE_WARNING;
    case MessageKind::kError: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_OTHER;
}

}  // namespace

void LinuxDesktopServices::ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) {
  if (!DisplayAvailable() || !EnsureGtk()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeOf(kind), GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the dialog actually leave the screen before the thread goes on.
  while (gtk_events_pending()) gtk_main_iteration();
}

void LinuxDesktopServices::OpenExternalBrowser(const std::string& address) {
  // The address is one argument of xdg-open, never part of a command line a shell reads.
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the browser it starts must not share our fate or our terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  int failed = posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return;
  // Reaped in the background so that the caller does not wait and no zombie is left. Detached,
  // not owned: xdg-open may run as long as the browser it starts, and the end of this process
  // must not wait for that; the thread touches nothing but the child's number.
  std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

void LinuxDesktopServices::BlockForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace tidewell
