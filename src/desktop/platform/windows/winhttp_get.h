#pragma once
// A GET with WinHTTP whose body is read in pieces. Redirects are followed (WinHTTP's default
// policy, which never follows HTTPS to plain HTTP), and the whole exchange, body included,
// must end before a deadline.

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"

namespace tidewell {

struct WinHttpCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};
using UniqueInternet = std::unique_ptr<void, WinHttpCloser>;

class WinHttpGet {
 public:
  // Sends the request and reads the status line and headers. An error says in words what
  // failed, with WinHTTP's code, and carries its kind (a time-out is kTimedOut).
  static Result<WinHttpGet> Start(const std::wstring& url, std::chrono::milliseconds limit);

  int Status() const { return status_; }
  // Reads the next piece of the body into `buffer`; 0 bytes at the end of the body.
  Result<size_t> Read(std::span<char> buffer);

 private:
  WinHttpGet() = default;
  Result<> ApplyRemainingTime();

  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
  std::chrono::steady_clock::time_point deadline_;
  int status_ = 0;
};

}  // namespace tidewell
