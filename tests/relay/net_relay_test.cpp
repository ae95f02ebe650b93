// NetRelay against an echo service of the test's own on 127.0.0.1: the delays it adds, what it
// does to idle connections, the resets it makes, its outages, and that the bytes it carries
// arrive whole and in order.

#include "support/net_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_socket.h"
#include "support/unique_fd.h"
#include "support/wait_until.h"

namespace tidewell {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Echoes every byte back on the connection it came on, and counts what reaches it and how its
// connections end. Paused, it reads nothing, like a service too busy to keep up.
class EchoServer {
 public:
  EchoServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), 16) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "echo server cannot listen: " << std::strerror(errno);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stopping_ = true;
    thread_.join();
  }

  int Port() const { return port_; }
  void Pause(bool paused) { paused_ = paused; }
  size_t BytesReceived() const { return bytes_received_; }
  size_t Connections() const { return connections_; }
  size_t Ended() const { return ended_; }  // by EOF or by reset
  size_t Resets() const { return resets_; }

 private:
  struct Peer {
    UniqueFd fd;
    std::string unsent;
  };

  void Run() {
    std::vector<Peer> peers;
    while (!stopping_) {
      std::vector<pollfd> polled{{listener_.Get(), POLLIN, 0}};
      for (const Peer& peer : peers) {
        const short events = !peer.unsent.empty() ? POLLOUT : paused_ ? 0 : POLLIN;
        polled.push_back({events != 0 ? peer.fd.Get() : -1, events, 0});
      }
      // The short wait only bounds how late a pause or the stop is seen.
      ::poll(polled.data(), polled.size(), 10);
      for (size_t i = 0; i < peers.size(); ++i) {
        if (polled[i + 1].revents != 0) Serve(peers[i]);
      }
      std::erase_if(peers, [](const Peer& peer) { return peer.fd.Get() < 0; });
      if (polled[0].revents != 0) {
        for (int fd; (fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          ++connections_;
          peers.push_back({UniqueFd(fd), {}});
        }
      }
    }
  }

  void Serve(Peer& peer) {
    if (peer.unsent.empty()) {
      char bytes[65536];
      const ssize_t n = ::recv(peer.fd.Get(), bytes, sizeof bytes, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        if (n < 0 && errno == ECONNRESET) ++resets_;
        ++ended_;
        peer.fd.Close();
        return;
      }
      bytes_received_ += static_cast<size_t>(n);
      peer.unsent.assign(bytes, static_cast<size_t>(n));
    }
    const ssize_t n = ::send(peer.fd.Get(), peer.unsent.data(), peer.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      peer.unsent.erase(0, static_cast<size_t>(n));
    } else if (errno != EAGAIN && errno != EINTR) {
      if (errno == ECONNRESET) ++resets_;
      ++ended_;
      peer.fd.Close();
    }
  }

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::atomic<size_t> bytes_received_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> ended_{0};
  std::atomic<size_t> resets_{0};
  std::thread thread_;
};

// A client connection to the relay whose sends and receives give up after 5 s.
UniqueFd Connect(const NetRelay& relay) {
  UniqueFd fd(ConnectLoopback(relay.Port(), 5s));
  EXPECT_GE(fd.Get(), 0) << "the relay accepts no connection";
  return fd;
}

// What a connect to 127.0.0.1:port met: 0 and the connected socket, or the errno and -1.
std::pair<int, UniqueFd> TryConnect(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval limit{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {errno, UniqueFd(-1)};
  return {0, std::move(fd)};
}

// Exactly `size` bytes, or fewer if the connection ends or its receive limit passes first.
std::string ReceiveExactly(int fd, size_t size) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < size) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// Sends `text` and waits for the echo; the time it took, or a failure when the echo is not it.
Clock::duration TimedExchange(int fd, const std::string& text) {
  const auto start = Clock::now();
  EXPECT_TRUE(SendAll(fd, text));
  EXPECT_EQ(ReceiveExactly(fd, text.size()), text);
  return Clock::now() - start;
}

bool ReadableWithin(int fd, std::chrono::milliseconds limit) {
  pollfd polled{fd, POLLIN, 0};
  return ::poll(&polled, 1, static_cast<int>(limit.count())) != 0;
}

// One receive: its result and errno, to tell an orderly end (0) from a reset (-1, ECONNRESET).
std::pair<ssize_t, int> ReceiveOnce(int fd) {
  char byte;
  errno = 0;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  return {n, errno};
}

// A connection on `fd` is relayed again after what a test did to the relay: an exchange makes it
// there and back, and the relay has accepted `accepted` connections in all, the service seen
// `served` of them.
void ExpectRelayedAgain(int fd, const NetRelay& relay, const EchoServer& echo, size_t accepted, size_t served) {
  TimedExchange(fd, "after");
  EXPECT_EQ(relay.Accepted(), accepted);
  EXPECT_EQ(echo.Connections(), served);
}

// Whether the next read on `fd` finds the connection reset.
testing::AssertionResult WasReset(int fd) {
  const auto [n, error] = ReceiveOnce(fd);
  if (n == -1 && error == ECONNRESET) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "recv gave " << n << " (" << std::strerror(error) << "), not a reset";
}

// Bytes that show where they were in the stream, so a lost, doubled or swapped piece shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 0x9E3779B97F4A7C15u) >> 56);
  return bytes;
}

TEST(NetRelay, ExchangesTakeTheRoundTripAndAFreshConnectionItsHandshakesFirst) {
  struct Case {
    const char* name;
    std::chrono::milliseconds round_trip;
    int handshake_round_trips;
  };
  const Case cases[] = {
      {"no handshake", 40ms, 0},
      {"TCP", 40ms, 1},
      {"TCP and TLS", 40ms, 2},
  };
  EchoServer echo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetRelay relay("127.0.0.1", echo.Port(),
                   {.round_trip = c.round_trip, .handshake_round_trips = c.handshake_round_trips});
    ASSERT_TRUE(relay.Ready()) << relay.Failure();
    const auto start = Clock::now();
    UniqueFd client = Connect(relay);
    TimedExchange(client.Get(), "first");
    EXPECT_GE(Clock::now() - start, (c.handshake_round_trips + 1) * c.round_trip);
    for (const char* text : {"second", "third"}) EXPECT_GE(TimedExchange(client.Get(), text), c.round_trip);
  }
}

TEST(NetRelay, NewOptionsApplyToAnOpenConnection) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.round_trip = 0ms, .handshake_round_trips = 0});
  UniqueFd client = Connect(relay);
  TimedExchange(client.Get(), "fast");
  relay.SetOptions({.round_trip = 80ms});
  EXPECT_GE(TimedExchange(client.Get(), "slow"), 80ms);
}

// Both directions at once, at a delay, in pieces of every size; the client's FIN reaches the
// service after its last byte and the service's FIN comes back after the last echo.
TEST(NetRelay, LargeTransferArrivesWholeAndInOrderThenEnds) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.round_trip = 40ms});
  UniqueFd client = Connect(relay);
  const std::string sent = Pattern(8 << 20);
  std::thread writer([&] {
    std::string_view rest = sent;
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 % 200'003 + 1) {
      const size_t size = std::min(piece, rest.size());
      if (!SendAll(client.Get(), rest.substr(0, size))) break;
      rest.remove_prefix(size);
    }
    ::shutdown(client.Get(), SHUT_WR);
  });
  const std::string received = ReceiveExactly(client.Get(), sent.size() + 1);
  writer.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the echo differs from what was sent";
  EXPECT_EQ(ReceiveOnce(client.Get()).first, 0);
  EXPECT_TRUE(WaitUntil([&] { return echo.Ended() == 1 && relay.Open() == 0; }, 3s));
}

// A service that stops reading holds the writer back instead of filling the relay's memory, and
// once it reads again nothing held is lost or reordered.
TEST(NetRelay, SlowReaderHoldsTheWriterBackAndLosesNothing) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.round_trip = 10ms});
  UniqueFd client = Connect(relay);
  echo.Pause(true);
  ::fcntl(client.Get(), F_SETFL, O_NONBLOCK);

  // Far more than all the buffers between writer and service: a relay that reads without a
  // bound takes it all.
  constexpr size_t kOffered = 256 << 20;
  const std::string piece = Pattern(1 << 20);
  std::string written;
  for (auto stalled_since = Clock::now(); written.size() < kOffered && Clock::now() - stalled_since < 500ms;) {
    const size_t at = written.size() % piece.size();
    const ssize_t n = ::send(client.Get(), piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      written.append(piece, at, static_cast<size_t>(n));
      stalled_since = Clock::now();
    } else {
      pollfd polled{client.Get(), POLLOUT, 0};
      ::poll(&polled, 1, 50);
    }
  }
  EXPECT_LT(written.size(), kOffered / 2);
  EXPECT_GT(written.size(), 0u);

  echo.Pause(false);
  std::string echoed;
  char buffer[65536];
  for (const auto until = Clock::now() + 20s; echoed.size() < written.size() && Clock::now() < until;) {
    if (!ReadableWithin(client.Get(), 100ms)) continue;
    const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    if (n > 0) echoed.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(echoed.size(), written.size());
  EXPECT_TRUE(echoed == written) << "the echo differs from what was sent";
}

TEST(NetRelay, CloseIdleEndsAConnectionOnlyAfterTheIdleTime) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0, .close_idle_after = 150ms});
  UniqueFd client = Connect(relay);
  // Traffic more often than the idle time keeps the connection, however long it lasts.
  for (int i = 0; i < 6; ++i) {
    TimedExchange(client.Get(), "keep");
    std::this_thread::sleep_for(60ms);
  }
  const auto last_traffic = Clock::now();
  TimedExchange(client.Get(), "last");
  const auto [n, error] = ReceiveOnce(client.Get());
  EXPECT_EQ(n, 0) << "not an orderly close: " << std::strerror(error);
  EXPECT_GE(Clock::now() - last_traffic, 150ms);
  EXPECT_TRUE(WaitUntil([&] { return echo.Ended() == 1 && relay.Open() == 0; }, 3s));
  EXPECT_EQ(echo.Resets(), 0u);
}

// A forgotten connection looks alive to both ends and carries nothing: no EOF, no reset, bytes
// written into it go nowhere, and one end closing is not passed on.
TEST(NetRelay, ForgottenConnectionSwallowsEverythingSilently) {
  struct Case {
    const char* name;
    RelayOptions options;
    // Forgets the connection whose last traffic was at `last_traffic`.
    std::function<void(NetRelay&, const RelayOptions&, Clock::time_point last_traffic)> forget;
  };
  const Case cases[] = {
      {"idle time-out",
       {.handshake_round_trips = 0, .forget_idle_after = 150ms},
       [](NetRelay& relay, const RelayOptions& options, Clock::time_point last_traffic) {
         // The idle time is the relay's own clock: once it has passed, any call returns after a
         // turn of the relay's that began later, and so found the connection idle that long.
         std::this_thread::sleep_until(last_traffic + *options.forget_idle_after);
         relay.SetOptions(options);
       }},
      {"forget now",
       {.handshake_round_trips = 0},
       [](NetRelay& relay, const RelayOptions&, Clock::time_point) { relay.ForgetOpen(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoServer echo;
    NetRelay relay("127.0.0.1", echo.Port(), c.options);
    UniqueFd client = Connect(relay);
    TimedExchange(client.Get(), "hello");
    c.forget(relay, c.options, Clock::now());

    EXPECT_FALSE(ReadableWithin(client.Get(), 300ms)) << "the client was told something";
    EXPECT_TRUE(SendAll(client.Get(), "lost"));
    EXPECT_FALSE(ReadableWithin(client.Get(), 300ms)) << "the client was told something";
    EXPECT_EQ(echo.BytesReceived(), 5u);
    EXPECT_EQ(echo.Ended(), 0u);
    EXPECT_EQ(relay.Open(), 1u);

    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return relay.Open() == 0; }, 3s));
    // The echo serves its connections in turn on one thread: by the time it has answered one
    // that came after, it has seen an end that the relay passed on.
    UniqueFd later(ConnectLoopback(echo.Port(), 5s));
    TimedExchange(later.Get(), "later");
    EXPECT_EQ(echo.Ended(), 0u) << "the service was told the client left";
  }
}

TEST(NetRelay, ResetNextResetsTheNextConnectionsOnlyWithoutReachingTheService) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0});
  relay.ResetNext(2);
  for (int i = 0; i < 2; ++i) {
    UniqueFd reset = Connect(relay);
    EXPECT_TRUE(WasReset(reset.Get()));
  }
  UniqueFd client = Connect(relay);
  ExpectRelayedAgain(client.Get(), relay, echo, 3, 1);
  EXPECT_EQ(relay.Open(), 1u);
}

TEST(NetRelay, ResetOpenResetsBothSidesOfEveryOpenConnection) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0});
  UniqueFd first = Connect(relay);
  UniqueFd second = Connect(relay);
  TimedExchange(first.Get(), "one");
  TimedExchange(second.Get(), "two");
  relay.ResetOpen();
  EXPECT_EQ(relay.Open(), 0u);
  for (const UniqueFd* client : {&first, &second}) {
    EXPECT_TRUE(WasReset(client->Get()));
  }
  EXPECT_TRUE(WaitUntil([&] { return echo.Resets() == 2; }, 3s));

  UniqueFd later = Connect(relay);
  TimedExchange(later.Get(), "again");
}

TEST(NetRelay, TakesOnlyLoopbackTargets) {
  struct Case {
    const char* host;
    int port;
    bool taken;
  };
  const Case cases[] = {
      {"127.0.0.1", 9, true},
      {"127.12.0.3", 9, true},
      {"localhost", 9, true},
      {"LocalHost", 9, true},
      {"::1", 9, true},
      {"[::1]", 9, true},
      {"::ffff:127.0.0.1", 9, true},
      {"10.0.0.1", 9, false},
      {"192.168.1.10", 9, false},
      {"8.8.8.8", 9, false},
      {"0.0.0.0", 9, false},
      {"::", 9, false},
      {"::ffff:10.0.0.1", 9, false},
      {"2001:db8::1", 9, false},
      {"example.com", 9, false},
      {"localhost.example.com", 9, false},
      {"", 9, false},
      {"127.0.0.1", 0, false},
      {"127.0.0.1", 65536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    NetRelay relay(c.host, c.port, {});
    EXPECT_EQ(relay.Ready(), c.taken) << relay.Failure();
    EXPECT_EQ(relay.Failure().empty(), c.taken);
    EXPECT_EQ(relay.Port() > 0, c.taken);
  }
}

TEST(NetRelay, RefusingOutageClosesThePortResetsOpenConnectionsAndOpensTheSamePortAgain) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0});
  const int port = relay.Port();
  UniqueFd open = Connect(relay);
  TimedExchange(open.Get(), "before");

  ASSERT_TRUE(relay.SetOutage(Outage::kRefusing));
  EXPECT_TRUE(WasReset(open.Get()));
  EXPECT_TRUE(WaitUntil([&] { return echo.Resets() == 1; }, 3s)) << "the service was not reset";
  EXPECT_EQ(TryConnect(port).first, ECONNREFUSED);
  EXPECT_EQ(relay.Open(), 0u);

  ASSERT_TRUE(relay.SetOutage(Outage::kNone));
  EXPECT_EQ(relay.Port(), port);
  auto [connected, later] = TryConnect(port);
  ASSERT_EQ(connected, 0) << std::strerror(connected);
  ExpectRelayedAgain(later.Get(), relay, echo, 2, 2);
}

// A dead link: both a connection open before and one accepted during the outage look alive and
// carry nothing, the service hears of neither, and both stay dead after the outage while new
// connections are relayed again.
TEST(NetRelay, SilentOutageAcceptsCarriesNothingAndWhatItForgotStaysDead) {
  EchoServer echo;
  NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0});
  UniqueFd before = Connect(relay);
  TimedExchange(before.Get(), "hello");

  ASSERT_TRUE(relay.SetOutage(Outage::kSilent));
  UniqueFd during = Connect(relay);
  for (const UniqueFd* client : {&before, &during}) {
    EXPECT_TRUE(SendAll(client->Get(), "lost"));
    EXPECT_FALSE(ReadableWithin(client->Get(), 300ms)) << "the client was told something";
  }
  EXPECT_EQ(echo.BytesReceived(), 5u);
  EXPECT_EQ(echo.Connections(), 1u);
  EXPECT_EQ(relay.Accepted(), 2u);
  EXPECT_EQ(relay.Open(), 2u);

  ASSERT_TRUE(relay.SetOutage(Outage::kNone));
  UniqueFd after = Connect(relay);
  TimedExchange(after.Get(), "back");
  for (const UniqueFd* client : {&before, &during}) {
    EXPECT_TRUE(SendAll(client->Get(), "still"));
    EXPECT_FALSE(ReadableWithin(client->Get(), 300ms)) << "a forgotten connection came back";
  }
  EXPECT_EQ(echo.BytesReceived(), 5u + 4u);
  EXPECT_EQ(echo.Ended(), 0u);

  during.Close();
  EXPECT_TRUE(WaitUntil([&] { return relay.Open() == 2; }, 3s));
}

// Going from one outage straight to another, or repeating one, leaves a new connection meeting
// the last one asked for, on the port the relay always had.
TEST(NetRelay, ANewConnectionMeetsTheLastOutageAskedFor) {
  enum class Meets { kRefusal, kSilence, kService };
  struct Case {
    const char* name;
    std::vector<Outage> outages;
    Meets meets;
  };
  const Case cases[] = {
      {"refusing, then silent", {Outage::kRefusing, Outage::kSilent}, Meets::kSilence},
      {"silent, then refusing", {Outage::kSilent, Outage::kRefusing}, Meets::kRefusal},
      {"refusing twice, then none", {Outage::kRefusing, Outage::kRefusing, Outage::kNone}, Meets::kService},
      {"refusing, silent, none", {Outage::kRefusing, Outage::kSilent, Outage::kNone}, Meets::kService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoServer echo;
    NetRelay relay("127.0.0.1", echo.Port(), {.handshake_round_trips = 0});
    const int port = relay.Port();
    for (Outage outage : c.outages) ASSERT_TRUE(relay.SetOutage(outage));
    EXPECT_EQ(relay.Port(), port);

    auto [error, client] = TryConnect(port);
    if (c.meets == Meets::kRefusal) {
      EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
      continue;
    }
    ASSERT_EQ(error, 0) << std::strerror(error);
    if (c.meets == Meets::kService) {
      TimedExchange(client.Get(), "relayed");
    } else {
      EXPECT_TRUE(SendAll(client.Get(), "lost"));
      EXPECT_FALSE(ReadableWithin(client.Get(), 300ms));
      EXPECT_EQ(echo.Connections(), 0u);
    }
  }
}

}  // namespace

}  // namespace tidewell
