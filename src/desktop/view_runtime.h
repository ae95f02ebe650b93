#pragma once
// Whether an embedded web view can be had on this machine.

#include <string>

struct ViewRuntimeVerdict {
  bool usable = false;
  std::string reason;  // why not, for the user; empty when usable
};

class ViewRuntime {
 public:
  virtual ~ViewRuntime() = default;
  // May prepare the runtime first (the Windows layer installs it), which can take minutes.
  virtual ViewRuntimeVerdict CanUseEmbeddedWebView() = 0;
};
