/*
 * Hands the latest text to waiting readers: Publish numbers each new text under the lock, and Next
 * wakes when that number passes the stream's own.
 */
#include "display/display_events.h"

namespace tidewell {

std::unique_ptr<DisplayEvents::Stream> DisplayEvents::Open() {
  MutexLock hold(lock_);
  if (closed_ || streams_ >= max_streams_) return nullptr;
  ++streams_;
  return std::unique_ptr<Stream>(new Stream(*this));
}

// Frees the place Open counted; it locks the events object, which must therefore outlive its
// streams.
DisplayEvents::Stream::~Stream() {
  MutexLock hold(events_.lock_);
  --events_.streams_;
}

std::optional<std::string> DisplayEvents::Stream::Next(std::chrono::milliseconds timeout) {
  MutexLock hold(events_.lock_);
  const bool ready = events_.changed_.WaitFor(events_.lock_, timeout, [this]() REQUIRES(events_.lock_) {
    return events_.closed_ || events_.sequence_ > seen_;
  });
  if (!ready || events_.closed_) return std::nullopt;
  seen_ = events_.sequence_;
  return events_.latest_;
}

bool DisplayEvents::Stream::Closed() const {
  MutexLock hold(events_.lock_);
  return events_.closed_;
}

void DisplayEvents::Publish(std::string data) {
  {
    MutexLock hold(lock_);
    // Before the first change latest_ is empty, so without the sequence_ test a first empty text
    // would be dropped.
    if (sequence_ > 0 && data == latest_) return;
    latest_ = std::move(data);
    ++sequence_;
  }
  changed_.NotifyAll();
}

void DisplayEvents::Close() {
  {
    MutexLock hold(lock_);
    closed_ = true;
  }
  changed_.NotifyAll();
}

size_t DisplayEvents::OpenStreams() const {
  MutexLock hold(lock_);
  return streams_;
}

}  // namespace tidewell
