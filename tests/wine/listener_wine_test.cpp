// The listener's socket calls on Winsock: a taken port stays taken, an address the machine
// lacks reads as unavailable, and data and addresses pass as on Linux.

#include "wine_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "http/socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Socket {
  SOCKET sock = INVALID_SOCKET;
  explicit Socket(SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) : sock(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (sock != INVALID_SOCKET) CloseSocket(sock);
  }
};

void StartWinsock() {
  static const bool kStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)kStarted;
}

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

bool BindTo(SOCKET sock, const char* ip, int port) {
  sockaddr_in a = Address(ip, port);
  return ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

int BoundPort(SOCKET sock) {
  std::string ip;
  int port = 0;
  SocketAddress(sock, false, ip, port);
  return port;
}

}  // namespace

WINE_CASE(socket_io, a_listening_port_cannot_be_bound_by_another_socket) {
  StartWinsock();
  Socket first;
  SetListenerOptions(first.sock);
  REQUIRE(BindTo(first.sock, "127.0.0.1", 0));
  REQUIRE(::listen(first.sock, 16) == 0);
  const int port = BoundPort(first.sock);
  REQUIRE(port > 0);

  // Both with the listener's options (a restarted program) and with SO_REUSEADDR (another
  // program that asks to share): neither gets the port.
  for (bool reuse : {false, true}) {
    Socket second;
    if (reuse) {
      BOOL yes = TRUE;
      ::setsockopt(second.sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    } else {
      SetListenerOptions(second.sock);
    }
    ClearSocketError();
    CHECK(!BindTo(second.sock, "127.0.0.1", port));
    const int err = LastSocketError();
    CHECK(err == WSAEADDRINUSE || err == WSAEACCES);
    CHECK(!IsAddressUnavailable(err));
    CHECK(!SocketErrorText(err).empty());
  }
}

WINE_CASE(socket_io, an_address_the_machine_lacks_is_unavailable) {
  StartWinsock();
  Socket sock;
  ClearSocketError();
  CHECK_EQ(LastSocketError(), 0);
  // TEST-NET-1: never assigned to a machine.
  CHECK(!BindTo(sock.sock, "192.0.2.1", 0));
  CHECK(IsAddressUnavailable(LastSocketError()));
}

WINE_CASE(socket_io, data_and_addresses_pass_both_ways) {
  StartWinsock();
  Socket listener;
  SetListenerOptions(listener.sock);
  REQUIRE(BindTo(listener.sock, "127.0.0.1", 0));
  REQUIRE(::listen(listener.sock, 16) == 0);
  const int port = BoundPort(listener.sock);

  Socket client;
  sockaddr_in to = Address("127.0.0.1", port);
  REQUIRE(::connect(client.sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
  REQUIRE(WaitReadable(listener.sock, Clock::now() + std::chrono::seconds(5)));
  Socket served(::accept(listener.sock, nullptr, nullptr));
  REQUIRE(served.sock != INVALID_SOCKET);

  std::string ip;
  int peer_port = 0;
  SocketAddress(served.sock, true, ip, peer_port);
  CHECK_EQ(ip, std::string("127.0.0.1"));
  CHECK_EQ(peer_port, BoundPort(client.sock));

  // Nothing sent yet: the wait ends at its deadline.
  auto start = Clock::now();
  CHECK(!WaitReadable(served.sock, start + std::chrono::milliseconds(200)));
  CHECK(Clock::now() - start >= std::chrono::milliseconds(150));

  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  CHECK_EQ(SendSome(client.sock, request.data(), request.size()), static_cast<long>(request.size()));
  REQUIRE(WaitReadable(served.sock, Clock::now() + std::chrono::seconds(5)));
  char buffer[64] = {};
  CHECK_EQ(std::string(buffer, ReceiveSome(served.sock, buffer, sizeof buffer)), request);

  // A send that must not wait still goes out when there is room.
  REQUIRE(WaitWritable(served.sock, Clock::now() + std::chrono::seconds(5)));
  CHECK_EQ(SendSome(served.sock, "busy", 4, true), 4L);
  ShutdownSending(served.sock);
  std::string received;
  for (;;) {
    long n = ReceiveSome(client.sock, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  CHECK_EQ(received, std::string("busy"));  // then the end of the stream, not an error
}
