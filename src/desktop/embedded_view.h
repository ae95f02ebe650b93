#pragma once
// A native top-level window hosting the platform's web engine. Every operation runs on the
// main thread, the one that later runs the event loop.

#include <string>

#include "common/error.h"

namespace tidewell {

class EmbeddedView {
 public:
  virtual ~EmbeddedView() = default;
  // Creates and shows a new top-level window, without developer tools.
  virtual Result<> Create() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The window's size; the user may still resize it.
  virtual void SetSize(int width, int height) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Runs the event loop until the window is gone.
  virtual void Run() = 0;
  virtual void Destroy() = 0;
};

}  // namespace tidewell
