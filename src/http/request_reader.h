#pragma once
// Reads a connection's requests one after the other: each head whole and checked by the head
// reader before anything acts on it, then the body its head frames, into memory under a limit.
// Nothing past the end of a request is taken as part of it; what follows stays buffered for the
// next one. Every request must arrive whole within the read time-out, counted from its first
// read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "http/connection_limits.h"
#include "http/request_head.h"
#include "http/socket_io.h"

namespace tidewell {

// How a server tells its connections to stop: the flag, and the wake socket (OpenWakeSocket)
// raised with it; kNoSocket when the server could not have one.
struct ConnectionStop {
  const std::atomic<bool>& stopping;
  SocketHandle wake = kNoSocket;
};

// Waits until `sock` can be read, `deadline` passes or the stop comes, whichever is first. The
// wake socket ends the wait at the stop; without one the flag is looked at every fraction of
// a second, since not every system wakes a thread waiting on a socket that another one shuts.
WaitEnd WaitToRead(SocketHandle sock, std::chrono::steady_clock::time_point deadline, const ConnectionStop& stop);

// How reading a part of a request ended.
struct ReadOutcome {
  bool arrived = false;  // read whole, and by the rules
  // Else the status to answer with (400, 408, 413, 414, 415, 431, 501, 505); 0 when there is
  // nobody to answer (the peer went before sending anything, or while sending).
  int refusal = 0;
};

class RequestReader {
 public:
  // Reading ends, as if the peer had gone, once the stop comes.
  RequestReader(SocketHandle sock, const ConnectionLimits& limits, const ConnectionStop& stop)
      : sock_(sock), limits_(limits), stop_(stop) {}

  // Bytes of a next request that arrived with the last one.
  bool HasBuffered() const { return !buffer_.empty(); }

  // Reads the next request's head into `head`; the request's deadline starts here.
  ReadOutcome ReadHead(RequestHead& head);

  // Reads the body `head` frames (none, a length or chunks) into `body`; a body that takes more
  // than `limit` bytes, framing included, is refused 413 as soon as that shows.
  ReadOutcome ReadBody(const RequestHead& head, uint64_t limit, std::string& body);

 private:
  enum class Received { kSome, kTimedOut, kGone };
  // Waits for and appends the next bytes the peer sends, within the request's deadline.
  Received Receive();

  SocketHandle sock_;
  const ConnectionLimits& limits_;
  const ConnectionStop& stop_;
  std::chrono::steady_clock::time_point deadline_{};
  std::string buffer_;  // received and not yet taken
};

}  // namespace tidewell
