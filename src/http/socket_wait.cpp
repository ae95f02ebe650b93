// The waits on a socket, to a deadline, over the platform's one look (PollOnce).

#include "http/socket_io.h"

#include <algorithm>
#include <chrono>

namespace tidewell {

namespace {

// Each look lasts a minute at most, so that a far deadline never overflows the platform's int.
constexpr std::chrono::milliseconds kLongestLook{60'000};

WaitEnd WaitFor(SocketHandle sock, bool for_writing, SocketHandle wake,
                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WaitEnd::kTimedOut;
    switch (PollOnce(sock, for_writing, wake, std::min(left, kLongestLook))) {
      case PollSeen::kSocket: return WaitEnd::kReadable;
      case PollSeen::kWake: return WaitEnd::kStopped;
      case PollSeen::kFailed: return WaitEnd::kTimedOut;
      case PollSeen::kNothing:
      case PollSeen::kInterrupted: break;
    }
  }
}

}  // namespace

bool WaitReadable(SocketHandle sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, false, kNoSocket, deadline) == WaitEnd::kReadable;
}

bool WaitWritable(SocketHandle sock, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, true, kNoSocket, deadline) == WaitEnd::kReadable;
}

WaitEnd WaitReadableUnlessWoken(SocketHandle sock, SocketHandle wake, std::chrono::steady_clock::time_point deadline) {
  return WaitFor(sock, false, wake, deadline);
}

}  // namespace tidewell
