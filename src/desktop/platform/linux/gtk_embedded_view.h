#pragma once
// The embedded view on Linux: a GTK 3 window holding a WebKitGTK view. It carries a header
// bar so that it has a close button even where no window manager draws a frame.

#include <gtk/gtk.h>

#include "desktop/embedded_view.h"

class GtkEmbeddedView final : public EmbeddedView {
 public:
  GtkEmbeddedView() = default;
  GtkEmbeddedView(const GtkEmbeddedView&) = delete;
  GtkEmbeddedView& operator=(const GtkEmbeddedView&) = delete;
  ~GtkEmbeddedView() override { destroy(); }

  Result<> create() override;
  void setTitle(const std::string& title) override;
  void setSize(int width, int height) override;
  void navigate(const std::string& url) override;
  void run() override;
  void destroy() override;

 private:
  static void onWindowDestroyed(GtkWidget* widget, gpointer self);

  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* header_ = nullptr;
  GtkWidget* web_ = nullptr;
  bool running_ = false;
};
