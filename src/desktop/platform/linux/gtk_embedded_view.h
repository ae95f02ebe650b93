#pragma once
// The embedded view on Linux: a GTK 3 window holding a WebKitGTK view. It carries a header
// bar so that it has a close button even where no window manager draws a frame. Until the
// page has loaded, a label on the panel's colour covers the view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/embedded_view.h"

namespace tidewell {

class GtkEmbeddedView final : public EmbeddedView {
 public:
  GtkEmbeddedView() = default;
  GtkEmbeddedView(const GtkEmbeddedView&) = delete;
  GtkEmbeddedView& operator=(const GtkEmbeddedView&) = delete;
  ~GtkEmbeddedView() override { Destroy(); }

  Result<> Create() override;
  void SetTitle(const std::string& title) override;
  void SetSize(int width, int height) override;
  void Navigate(const std::string& url) override;
  void Run() override;
  void Destroy() override;
  // The object must outlive the main loop: the handed-over work refers to it.
  void TellPageCollapsed(bool collapsed) override;

 private:
  static void OnWindowDestroyed(GtkWidget* widget, gpointer self);
  static void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer self);
  void RunCollapseScript();

  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* header_ = nullptr;
  GtkWidget* web_ = nullptr;
  GtkWidget* starting_ = nullptr;  // the cover over the view until the page is there
  bool running_ = false;
  // Main thread only: what the page was last told, told again to a page loaded afresh.
  bool page_collapsed_ = false;
};

}  // namespace tidewell
