#pragma once
// A loopback TCP relay between a client and the sandbox server that keeps every byte either side
// sends, so a test can see a statement's text exactly as it went over the wire (the server's own
// logs trim the white space around it), or what an onlooker on the way could read.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_thread.h"

namespace tidewell {

class WireRecorder {
 public:
  explicit WireRecorder(int64_t target_port);
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;

  // The port clients connect to instead of the server's.
  int64_t Port() const { return listener_.Port(); }

  // The texts of the statements clients asked the server to prepare, in order.
  std::vector<std::string> PreparedStatements() const;

  // Everything that crossed so far, both ways, every connection.
  std::string AllBytes() const;

 private:
  void Run();

  int64_t target_port_;
  mutable std::mutex streams_lock_;   // guards streams_
  std::vector<std::string> streams_;  // client-to-server bytes, one entry per connection
  std::string replies_;               // server-to-client bytes of every connection
  // Last: its thread relays into all of the above.
  LoopbackThread listener_{"wire recorder"};
};

}  // namespace tidewell
