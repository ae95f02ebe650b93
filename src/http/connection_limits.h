#pragma once
// The bounds every connection of the listener is served under.

#include <chrono>
#include <cstddef>

namespace tidewell {

struct ConnectionLimits {
  // From the first byte of a request until its last one has arrived; a sender that trickles
  // its headers or body is cut off after this.
  std::chrono::milliseconds request_read_timeout{std::chrono::seconds(10)};
  // How long an open connection may wait for its next request (or its first).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(5)};
  // How long one send may wait for the peer to take bytes.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  size_t max_header_bytes = 32 * 1024;  // request line and headers together
  size_t max_header_lines = 100;        // every line of the head, the empty one that ends it included
  size_t max_line_bytes = 8 * 1024;     // one line of the head, its CRLF included
  // Everything after the header block as it arrives, framing included, for a request whose
  // route sets no lower limit.
  size_t max_body_bytes = 512 * 1024;
  // The page polls every 3 seconds over one connection; a low count would make every few
  // polls pay for a new connection and thread.
  size_t max_requests_per_connection = 1000;
  // Open connections, each with its thread. The panel needs a handful; a local program that
  // opens thousands must not turn them into thousands of threads.
  size_t max_connections = 100;
};

}  // namespace tidewell
