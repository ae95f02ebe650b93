#pragma once
// A native top-level window hosting the platform's web engine. Every operation runs on the
// main thread, the one that later runs the event loop.

#include <string>

#include "common/error.h"

class EmbeddedView {
 public:
  virtual ~EmbeddedView() = default;
  // Creates and shows a new top-level window, without developer tools.
  virtual Result<> create() = 0;
  virtual void setTitle(const std::string& title) = 0;
  // The window's size; the user may still resize it.
  virtual void setSize(int width, int height) = 0;
  virtual void navigate(const std::string& url) = 0;
  // Runs the event loop until the window is gone.
  virtual void run() = 0;
  virtual void destroy() = 0;
};
