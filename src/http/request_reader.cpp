#include "http/request_reader.h"

#include <algorithm>
#include <optional>

#include "http/chunked_body.h"

namespace tidewell {

namespace {

constexpr size_t kReceiveBytes = 16 * 1024;
// Without a wake socket: how often a wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopLook{250};

}  // namespace

WaitEnd WaitToRead(SocketHandle sock, std::chrono::steady_clock::time_point deadline, const ConnectionStop& stop) {
  while (true) {
    if (stop.stopping) return WaitEnd::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WaitEnd::kTimedOut;
    const auto until = stop.wake == kNoSocket ? std::min(deadline, now + kStopLook) : deadline;
    const WaitEnd end = WaitReadableUnlessWoken(sock, stop.wake, until);
    if (end != WaitEnd::kTimedOut) return end;
  }
}

RequestReader::Received RequestReader::Receive() {
  switch (WaitToRead(sock_, deadline_, stop_)) {
    case WaitEnd::kReadable: break;
    case WaitEnd::kTimedOut: return Received::kTimedOut;
    case WaitEnd::kStopped: return Received::kGone;
  }
  const size_t had = buffer_.size();
  buffer_.resize(had + kReceiveBytes);
  const long n = ReceiveSome(sock_, buffer_.data() + had, kReceiveBytes);
  buffer_.resize(had + static_cast<size_t>(std::max(n, 0L)));
  return n > 0 ? Received::kSome : Received::kGone;
}

ReadOutcome RequestReader::ReadHead(RequestHead& head) {
  deadline_ = std::chrono::steady_clock::now() + limits_.request_read_timeout;
  HeadReader reader(HeadLimits{limits_.max_line_bytes, limits_.max_header_bytes, limits_.max_header_lines});
  while (true) {
    buffer_.erase(0, reader.Take(buffer_));
    if (reader.Refusal() != 0) return {false, reader.Refusal()};
    if (reader.Done()) break;
    switch (Receive()) {
      case Received::kSome: break;
      // Nobody to answer for a connection that sent nothing.
      case Received::kTimedOut: return {false, reader.Empty() ? 0 : 408};
      case Received::kGone: return {};
    }
  }
  head = reader.Head();
  return {true, 0};
}

ReadOutcome RequestReader::ReadBody(const RequestHead& head, uint64_t limit, std::string& body) {
  body.clear();
  if (head.framing == BodyFraming::kNone) return {true, 0};
  std::optional<ChunkedBodyReader> chunks;
  uint64_t remaining = 0;
  if (head.framing == BodyFraming::kChunked) {
    chunks.emplace(limit);
  } else {
    if (head.content_length > limit) return {false, 413};
    remaining = head.content_length;
    body.reserve(static_cast<size_t>(remaining));
  }
  while (true) {
    if (chunks) {
      buffer_.erase(0, chunks->Take(buffer_, &body));
      switch (chunks->State()) {
        case ChunkedBodyState::kReading: break;
        case ChunkedBodyState::kDone: return {true, 0};
        case ChunkedBodyState::kBrokenFraming: return {false, 400};
        case ChunkedBodyState::kPastLimit: return {false, 413};
      }
    } else {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, buffer_.size()));
      body.append(buffer_, 0, n);
      buffer_.erase(0, n);
      remaining -= n;
      if (remaining == 0) return {true, 0};
    }
    switch (Receive()) {
      case Received::kSome: break;
      case Received::kTimedOut: return {false, 408};
      case Received::kGone: return {};
    }
  }
}

}  // namespace tidewell
