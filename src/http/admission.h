#pragma once
// Which accepted connections are served: at most a bound of them at once over all the
// listening sockets that share one ConnectionSlots (the listener's two, on 127.0.0.1 and ::1),
// each on a thread of its own until it closes. A connection past the bound, or one whose thread
// cannot be started, is answered 503 by the accepting thread without waiting on its peer.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

#include "http/socket_io.h"

namespace tidewell {

// Runs `task` on a new thread, which the caller owns and joins; none when no thread could be
// started (the task has not run).
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()> task)>;
std::optional<std::thread> StartThread(std::function<void()> task);

// The bound on open connections.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t bound) : bound_(bound) {}
  // Takes a slot for a new connection; false when all are taken.
  bool TryTake() {
    size_t used = used_.load();
    do {
      if (used >= bound_) return false;
    } while (!used_.compare_exchange_weak(used, used + 1));
    return true;
  }
  void Give() { used_.fetch_sub(1); }
  size_t InUse() const { return used_.load(); }

 private:
  const size_t bound_;
  std::atomic<size_t> used_{0};
};

// On the accepting thread, for a connection past the bound: what the socket buffer takes of a
// 503 goes out, what the peer has sent already is dropped, so that closing sends no reset ahead
// of the answer, and the socket is closed. Never waits on the peer.
void RefuseBusy(OwnedSocket sock);

}  // namespace tidewell
