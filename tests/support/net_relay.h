#pragma once
// A TCP relay on loopback that puts a wide-area network between the program and a service: a
// round trip on every exchange, a handshake before a fresh connection's first byte, gateways
// that close or silently forget idle connections, connections reset under the program's feet,
// and outages: the service gone (refused) or the link dead (silent) for a while.
// Tests and benchmarks point the program at Port() in place of the service's own port.
//
// It depends on the C++ standard library and POSIX sockets alone, so any test, benchmark or
// script (through bench/net_relay_main.cpp) can put it in front of any service on loopback.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tidewell {

struct RelayOptions {
  // Every chunk is held round_trip/2 in each direction.
  std::chrono::milliseconds round_trip{0};
  // A fresh connection's bytes, in either direction, start on their way no earlier than
  // opened_at + handshake_round_trips * round_trip (1: the TCP handshake; 2: TCP plus a TLS 1.3
  // handshake, for a service that in real life speaks TLS), so its first exchange takes
  // handshake_round_trips + 1 round trips. After that, the plain half-round-trip hold.
  int handshake_round_trips = 1;
  // No bytes either way for this long: the relay closes both sides (FIN), as a server or gateway
  // closing an idle keep-alive connection does.
  std::optional<std::chrono::milliseconds> close_idle_after;
  // No bytes either way for this long: the relay silently forgets the connection. From then on
  // every byte from either side is swallowed; nothing is closed or reset (as a NAT, an L7 load
  // balancer or a database proxy does after its idle time-out). If a peer closes its end, the
  // relay closes only that peer's socket and tells the other side nothing.
  std::optional<std::chrono::milliseconds> forget_idle_after;
};

// The service or the way to it gone for a while.
enum class Outage {
  kNone,
  // The service is gone: the relay's port is closed, so a connect meets a real refusal
  // (ECONNREFUSED), and every open connection is reset on both sides. The port is the same one
  // again once the outage ends.
  kRefusing,
  // The link is dead: new connections are accepted but never reach the service, nothing passes
  // either way and nothing is closed; open connections are forgotten as ForgetOpen does.
  kSilent,
};

class NetRelay {
 public:
  // Listens on 127.0.0.1 at listen_port (0: a free one) and relays each accepted connection to
  // target_host:target_port. The target must be a loopback address (127.0.0.0/8, ::1, or
  // "localhost", taken as 127.0.0.1 without asking any resolver); anything else is refused: the
  // relay is then not Ready(), Failure() says why, and it never accepts a connection.
  // A FIN is passed on after the bytes before it, at their delay; a reset from either side, or a
  // target that refuses the connection, resets the other side at once. At most 4 MiB wait per
  // direction: past that the relay stops reading the sender until the receiver catches up.
  NetRelay(std::string target_host, int target_port, RelayOptions options = {}, int listen_port = 0);
  ~NetRelay();  // stops its thread, closes every socket
  NetRelay(const NetRelay&) = delete;
  NetRelay& operator=(const NetRelay&) = delete;

  bool Ready() const;
  const std::string& Failure() const;  // empty while Ready()
  int Port() const;                    // 0 when not Ready()

  // The calls below return once the relay's thread has taken them in (or after a few seconds
  // if it does not answer), so bytes sent after one returns meet its effect.

  // Applies to open and new connections from now on; bytes already held keep their time, and
  // an open connection's handshake stays what it was when it opened.
  void SetOptions(RelayOptions options);
  // The next n accepted connections are reset at once (SO_LINGER {1, 0}, then close: RST), the
  // service never connected.
  void ResetNext(int n);
  // Every open connection is reset now, on both sides.
  void ResetOpen();
  // Every open connection is forgotten now, as forget_idle_after does.
  void ForgetOpen();
  // Starts, changes or ends an outage. Ending one relays new connections as before; those
  // forgotten or accepted during a silent outage stay dead, as on a gateway that forgot them.
  // False only when the port cannot be taken again at once (another socket took it meanwhile);
  // the relay then keeps trying until it can.
  bool SetOutage(Outage outage);

  size_t Accepted() const;  // connections accepted so far, reset ones included
  size_t Open() const;      // connections open now (forgotten ones count until a side closes)

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace tidewell
