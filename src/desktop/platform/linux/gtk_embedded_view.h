#pragma once
// The embedded view on Linux: a GTK 3 window holding a WebKitGTK view. It carries a header
// bar so that it has a close button even where no window manager draws a frame.

#include <gtk/gtk.h>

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

 private:
  static void OnWindowDestroyed(GtkWidget* widget, gpointer self);

  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkWidget* header_ = nullptr;
  GtkWidget* web_ = nullptr;
  bool running_ = false;
};

}  // namespace tidewell
