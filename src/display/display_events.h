#pragma once
// What the display pages listening on the event stream are told: the latest change of the
// display, one text per change. A stream never queues: it is handed the latest change it has
// not seen yet, so a slow reader skips changes that were already replaced and the server never
// holds a backlog for it. The number of streams open at once is bounded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
    std::optional<std::string> Next(std::chrono::milliseconds timeout);
    bool Closed() const;

   private:
    friend class DisplayEvents;
    explicit Stream(DisplayEvents& events) : events_(events) {}
    DisplayEvents& events_;
    uint64_t seen_ = 0;
  };

  // A new stream, handed the latest change first; null when `max_streams` are open.
  std::unique_ptr<Stream> Open();
  // Makes `data` the latest change, unless it is the latest already.
  void Publish(std::string data);
  // Ends every stream: their Next returns nothing from now on.
  void Close();
  size_t OpenStreams() const;

 private:
  const size_t max_streams_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  size_t streams_ = 0;
  uint64_t sequence_ = 0;  // of the latest change; 0 before the first
  std::string latest_;
  bool closed_ = false;
};
