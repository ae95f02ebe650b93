#pragma once
// What the display pages listening on the event stream are told: the latest change of the
// display, one text per change. A stream never queues: it is handed the latest change it has
// not seen yet, so a slow reader skips changes that were already replaced and the server never
// holds a backlog for it. The number of streams open at once is bounded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.h"

namespace tidewell {

class DisplayEvents {
 public:
  explicit DisplayEvents(size_t max_streams) : max_streams_(max_streams) {}

  class Stream {
   public:
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The latest change this stream has not been handed yet; waits up to `timeout` for one.
    // Nothing when the time ran out or the events were closed (see Closed).
    std::optional<std::string> Next(std::chrono::milliseconds timeout) EXCLUDES(events_.lock_);
    bool Closed() const EXCLUDES(events_.lock_);

   private:
    friend class DisplayEvents;
    explicit Stream(DisplayEvents& events) : events_(events) {}
    DisplayEvents& events_;
    uint64_t seen_ = 0;
  };

  // A new stream, handed the latest change first; null when `max_streams` are open.
  std::unique_ptr<Stream> Open() EXCLUDES(lock_);
  // Makes `data` the latest change, unless it is the latest already.
  void Publish(std::string data) EXCLUDES(lock_);
  // Ends every stream: their Next returns nothing from now on.
  void Close() EXCLUDES(lock_);
  size_t OpenStreams() const EXCLUDES(lock_);

 private:
  const size_t max_streams_;
  mutable Mutex lock_;
  CondVar changed_;
  size_t streams_ GUARDED_BY(lock_) = 0;
  uint64_t sequence_ GUARDED_BY(lock_) = 0;  // of the latest change; 0 before the first
  std::string latest_ GUARDED_BY(lock_);
  bool closed_ GUARDED_BY(lock_) = false;
};

}  // namespace tidewell
