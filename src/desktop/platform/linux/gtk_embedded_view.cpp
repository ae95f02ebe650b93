#include "desktop/platform/linux/gtk_embedded_view.h"

#include <cstdio>

#include "desktop/platform/linux/gtk_session.h"

namespace tidewell {

namespace {

constexpr const char* kGtkStartFailed = "GTK 初始化失败";
constexpr const char* kStartingName = "tidewell-starting";
constexpr const char* kWindowName = "tidewell-panel";

GdkRGBA PanelRgba() {
  return GdkRGBA{kPanelBackground.red / 255.0, kPanelBackground.green / 255.0, kPanelBackground.blue / 255.0, 1.0};
}

// Gives `widget` (its own node, not its children) the panel's colour and white text.
void PaintWithPanelColor(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  char css[160];
  std::snprintf(css, sizeof css, "#%s { background-color: #%02x%02x%02x; color: #ffffff; font-size: 16px; }", name,
                kPanelBackground.red, kPanelBackground.green, kPanelBackground.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The cover: the panel's colour edge to edge, the text centred on it.
GtkWidget* NewStartingCover() {
  GtkWidget* label = gtk_label_new(kStartingText);
  gtk_widget_set_halign(label, GTK_ALIGN_FILL);
  gtk_widget_set_valign(label, GTK_ALIGN_FILL);
  PaintWithPanelColor(label, kStartingName);
  return label;
}

}  // namespace

Result<> GtkEmbeddedView::Create() {
  if (!EnsureGtk()) return std::unexpected(MakeError(kGtkStartFailed));
  Destroy();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Whatever the view and the cover leave uncovered for a frame (a resize, the view's first
  // composite) is the panel's colour too, not the toolkit's off-white.
  PaintWithPanelColor(window_, kWindowName);
  header_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window_), header_);
  web_ = webkit_web_view_new();
  // What the view shows before the page's own background is drawn.
  const GdkRGBA panel = PanelRgba();
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web_), &panel);
  g_signal_connect(web_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // The view stays mapped under the cover, so that it loads and draws meanwhile.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), web_);
  starting_ = NewStartingCover();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), starting_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnWindowDestroyed), this);
  gtk_widget_show_all(window_);
  return {};
}

void GtkEmbeddedView::OnWindowDestroyed(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkEmbeddedView*>(self);
  view->window_ = view->header_ = view->web_ = view->starting_ = nullptr;
  if (view->running_) gtk_main_quit();
}

void GtkEmbeddedView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* view = static_cast<GtkEmbeddedView*>(self);
  // A failed load finishes too; the view then shows WebKit's error page, still better than
  // a cover that never goes.
  if (view->starting_ != nullptr) gtk_widget_hide(view->starting_);
  // A page loaded while the panel sat collapsed (a reload) starts out thinking it is open.
  if (view->page_collapsed_) view->RunCollapseScript();
}

void GtkEmbeddedView::TellPageCollapsed(bool collapsed) {
  PostToMainThread([this, collapsed] {
    page_collapsed_ = collapsed;
    RunCollapseScript();
  });
}

void GtkEmbeddedView::RunCollapseScript() {
  if (web_ == nullptr) return;
  const char* script = page_collapsed_ ? kCollapsedScript : kExpandedScript;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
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
