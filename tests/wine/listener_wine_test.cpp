// The listener on Winsock: a taken port stays taken, an address the machine lacks reads as
// unavailable, answers go out byte for byte as on Linux, connections past the bound are
// refused at once, and stopping ends the accepting thread and every open connection.

#include "wine_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "http/request_reader.h"
#include "http/socket_io.h"

namespace tidewell {

namespace {

using Clock = std::chrono::steady_clock;

int BoundPort(SocketHandle sock) {
  std::string ip;
  int port = 0;
  SocketAddress(sock, false, ip, port);
  return port;
}

// A client connection to 127.0.0.1:port; none when nothing accepts it.
OwnedSocket Connect(int port) {
  PrepareSockets();
  OwnedSocket sock(static_cast<SocketHandle>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(static_cast<SOCKET>(sock.Get()), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  return sock;
}

// All that arrives until the server closes the connection, or 5 s pass.
std::string ReadUntilClosed(SocketHandle sock) {
  std::string got;
  char buffer[4096];
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (WaitReadable(sock, until)) {
    const long n = ReceiveSome(sock, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool SendText(SocketHandle sock, const std::string& text) {
  return SendSome(sock, text.data(), text.size()) == static_cast<long>(text.size());
}

// A server on an ephemeral port of 127.0.0.1 with one route, on a thread of its own.
class Served {
 public:
  explicit Served(ConnectionLimits limits = {}) {
    routes_.Handle("/api/status",
                   [](const RouteRequest&, RouteAnswer& res) { res.SetContent("{\"ok\":true}", "application/json"); });
    server_ = std::make_unique<HttpServer>(routes_, limits);
    port_ = server_->Bind("127.0.0.1", 0, 64).value_or(0);
    thread_ = std::thread([this] { (void)server_->Serve(); });  // ends with Stop
  }
  ~Served() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    server_->Stop();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  RouteTable routes_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

WINE_CASE(listener, a_listening_port_cannot_be_bound_again) {
  PrepareSockets();
  const OwnedSocket first = OpenListener("127.0.0.1", 0, 16);
  REQUIRE(first.Valid());
  const int port = BoundPort(first.Get());
  REQUIRE(port > 0);

  // Neither a restarted program with the listener's options nor another program that asks to
  // share the port gets it.
  ClearSocketError();
  const OwnedSocket second = OpenListener("127.0.0.1", port, 16);
  CHECK(!second.Valid());
  int err = LastSocketError();
  CHECK(err == WSAEADDRINUSE || err == WSAEACCES);
  CHECK(!IsAddressUnavailable(err));
  CHECK(!SocketErrorText(err).empty());

  SOCKET sharing = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL yes = TRUE;
  ::setsockopt(sharing, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  CHECK(::bind(sharing, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0);
  ::closesocket(sharing);
}

WINE_CASE(listener, an_address_the_machine_lacks_is_unavailable) {
  PrepareSockets();
  ClearSocketError();
  CHECK_EQ(LastSocketError(), 0);
  // TEST-NET-1: never assigned to a machine, and nothing is sent to it.
  const OwnedSocket sock = OpenListener("192.0.2.1", 0, 16);
  CHECK(!sock.Valid());
  CHECK(IsAddressUnavailable(LastSocketError()));
}

WINE_CASE(listener, answers_go_out_byte_for_byte_and_a_kept_connection_serves_again) {
  Served served;
  REQUIRE(served.Port() > 0);
  const OwnedSocket client = Connect(served.Port());
  REQUIRE(client.Valid());
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: application/json\r\nKeep-Alive: timeout=5, "
      "max=1000\r\n\r\n{\"ok\":true}";
  for (int i = 0; i < 2; ++i) {
    REQUIRE(SendText(client.Get(), request));
    std::string got;
    char buffer[512];
    while (got.size() < answer.size() && WaitReadable(client.Get(), Clock::now() + std::chrono::seconds(5))) {
      const long n = ReceiveSome(client.Get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    CHECK_EQ(got, answer);
  }
  // A request that breaks the rules is refused and the connection ends.
  REQUIRE(SendText(client.Get(), "GET  /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string refused = ReadUntilClosed(client.Get());
  CHECK(refused.starts_with("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"));
  CHECK(refused.ends_with("\r\n\r\n400 Bad Request\n"));
}

WINE_CASE(listener, connections_past_the_bound_are_refused_at_once_and_stop_ends_the_rest) {
  ConnectionLimits limits;
  limits.max_connections = 2;
  limits.idle_timeout = std::chrono::seconds(30);
  Served served(limits);
  REQUIRE(served.Port() > 0);
  // Two connections hold both slots with half a request each.
  std::vector<OwnedSocket> holding;
  for (int i = 0; i < 2; ++i) {
    holding.push_back(Connect(served.Port()));
    REQUIRE(holding.back().Valid());
    REQUIRE(SendText(holding.back().Get(), "GET /api/status HTTP/1.1\r\nX-Slow: "));
  }
  // One thread accepts in the order the connections queued, and admits each before it takes the
  // next: the two above hold the slots by the time the third is accepted.
  const OwnedSocket third = Connect(served.Port());
  REQUIRE(third.Valid());
  const auto asked = Clock::now();
  const std::string busy = ReadUntilClosed(third.Get());
  CHECK(Clock::now() - asked < std::chrono::seconds(2));
  CHECK(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  CHECK(busy.ends_with("\r\n\r\n\xe6\x9c\x8d\xe5\x8a\xa1\xe7\xb9\x81\xe5\xbf\x99\n"));  // 服务繁忙

  // Stopping wakes the accepting thread and ends the held connections long before their
  // time-outs.
  const auto stop_started = Clock::now();
  served.Stop();
  CHECK(Clock::now() - stop_started < std::chrono::seconds(3));
  for (const OwnedSocket& held : holding) (void)ReadUntilClosed(held.Get());
}

WINE_CASE(listener, a_raised_wake_socket_ends_every_wait_on_a_quiet_connection) {
  PrepareSockets();
  const OwnedSocket listening = OpenListener("127.0.0.1", 0, 4);
  REQUIRE(listening.Valid());
  const OwnedSocket client = Connect(BoundPort(listening.Get()));
  REQUIRE(client.Valid());
  const OwnedSocket quiet = AcceptConnection(listening.Get());
  REQUIRE(quiet.Valid());
  const OwnedSocket wake = OpenWakeSocket();
  REQUIRE(wake.Valid());
  // The flag stays down: only the wake socket can end the waits before their deadline.
  const std::atomic<bool> never{false};
  const ConnectionStop stop{never, wake.Get()};
  const auto deadline = Clock::now() + std::chrono::seconds(20);

  WaitEnd before = WaitEnd::kReadable;
  std::thread waiter([&] { before = WaitToRead(quiet.Get(), deadline, stop); });
  RaiseWakeSocket(wake.Get());
  waiter.join();
  CHECK(before == WaitEnd::kStopped);
  CHECK(WaitToRead(quiet.Get(), deadline, stop) == WaitEnd::kStopped);
  // Data still reads as data where nothing was raised.
  const std::atomic<bool> down{false};
  const OwnedSocket other_wake = OpenWakeSocket();
  REQUIRE(SendText(client.Get(), "x"));
  CHECK(WaitToRead(quiet.Get(), deadline, ConnectionStop{down, other_wake.Get()}) == WaitEnd::kReadable);
}

}  // namespace tidewell
