#include "desktop/platform/linux/gtk_embedded_view.h"

#include <webkit2/webkit2.h>

#include "desktop/platform/linux/gtk_session.h"

namespace tidewell {

namespace {
constexpr const char* kGtkStartFailed = "GTK 初始化失败";
}

Result<> GtkEmbeddedView::Create() {
  if (!EnsureGtk()) return std::unexpected(MakeError(kGtkStartFailed));
  Destroy();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  header_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header_);
  web_ = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window_), web_);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnWindowDestroyed), this);
  gtk_widget_show_all(window_);
  return {};
}

void GtkEmbeddedView::OnWindowDestroyed(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkEmbeddedView*>(self);
  view->window_ = view->header_ = view->web_ = nullptr;
  if (view->running_) gtk_main_quit();
}

void GtkEmbeddedView::SetTitle(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void GtkEmbeddedView::SetSize(int width, int height) {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_resize(window, width, height);
}

void GtkEmbeddedView::Navigate(const std::string& url) {
  if (web_ != nullptr) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_), url.c_str());
}

void GtkEmbeddedView::Run() {
  if (window_ == nullptr) return;
  running_ = true;
  gtk_main();
  running_ = false;
}

void GtkEmbeddedView::Destroy() {
  // The destroy signal clears the pointers.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

}  // namespace tidewell
