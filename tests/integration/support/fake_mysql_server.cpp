/*
 * Plays the server's side of a MySQL login on a loopback socket and then says OK to commands. Run
 * waits for a client or the stop signal and gives each connection to Serve, which greets, reads
 * the login, asks for the clear password if so set, and loops over commands until quit, silence or
 * stop. Received bytes are stored before they are interpreted, so a login broken off halfway still
 * shows in Received.
 */
#include "support/fake_mysql_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "support/raw_socket.h"

namespace tidewell {

namespace {

// Capabilities of a 4.1 server with plugin authentication and no TLS (CLIENT_SSL, 0x800, is
// not among them): CLIENT_MYSQL | CONNECT_WITH_DB | PROTOCOL_41 | TRANSACTIONS |
// SECURE_CONNECTION | MULTI_STATEMENTS | MULTI_RESULTS | PLUGIN_AUTH | PLUGIN_AUTH_LENENC.
constexpr uint32_t kCapabilities = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x200000;
constexpr unsigned char kComQuit = 0x01;

// Puts the protocol's header before the payload: its length in three bytes, lowest first, then the
// sequence number. The 7 bytes of kOk sent with sequence 2 start with 07 00 00 02.
std::string Packet(unsigned char sequence, const std::string& payload) {
  std::string out;
  out += static_cast<char>(payload.size() & 0xff);
  out += static_cast<char>((payload.size() >> 8) & 0xff);
  out += static_cast<char>((payload.size() >> 16) & 0xff);
  out += static_cast<char>(sequence);
  return out + payload;
}

std::string Greeting() {
  const std::string scramble = "abcdefghijklmnopqrst";  // 20 bytes
  std::string p;
  p += '\x0a';
  p += std::string("5.7.99-fake") + '\0';
  // The length is given because a string made from a bare literal would end at the first zero
  // byte.
  p += std::string("\x07\x00\x00\x00", 4);  // connection id
  p += scramble.substr(0, 8) + '\0';
  p += static_cast<char>(kCapabilities & 0xff);
  p += static_cast<char>((kCapabilities >> 8) & 0xff);
  p += '\x2d';                      // utf8mb4
  p += std::string("\x02\x00", 2);  // status: autocommit
  p += static_cast<char>((kCapabilities >> 16) & 0xff);
  p += static_cast<char>((kCapabilities >> 24) & 0xff);
  // Counts the closing zero too: 20 + 1 = 21. The scramble itself travels in two parts, 8 bytes
  // above and 12 below.
  p += static_cast<char>(scramble.size() + 1);
  p += std::string(10, '\0');
  p += scramble.substr(8) + '\0';
  p += std::string("mysql_native_password") + '\0';
  return Packet(0, p);
}

const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);

}  // namespace

FakeMysqlServer::FakeMysqlServer(Login login) : login_(login) {
  listener_.Start([this] { Run(); });
}

std::string FakeMysqlServer::Received() const {
  std::lock_guard lock(received_lock_);
  return received_;
}

void FakeMysqlServer::Run() {
  for (;;) {
    pollfd fds[2] = {{listener_.StopFd(), POLLIN, 0}, {listener_.ListenFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins even when a client is waiting.
    if (fds[0].revents) return;
    int fd = ::accept4(listener_.ListenFd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

// One client at a time, to its end or a second of silence: the tests connect one after another.
void FakeMysqlServer::Serve(int fd) {
  // Returns one packet with its 4-byte header, or nothing after a second without data, on a stop,
  // or when the client has closed.
  auto read_packet = [&]() -> std::optional<std::string> {
    std::string packet;
    size_t want = 4;
    while (packet.size() < want) {
      pollfd p{fd, POLLIN, 0};
      pollfd stop{listener_.StopFd(), POLLIN, 0};
      pollfd both[2] = {p, stop};
      if (::poll(both, 2, 1000) <= 0 || both[1].revents) return std::nullopt;
      char buffer[4096];
      // Asks for no more than this packet lacks, so the start of the next one stays in the socket.
      ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - packet.size()), 0);
      if (n <= 0) return std::nullopt;
      {
        std::lock_guard lock(received_lock_);
        received_.append(buffer, static_cast<size_t>(n));
      }
      packet.append(buffer, static_cast<size_t>(n));
      if (packet.size() == 4) {
        // A header starting 05 00 00 makes the packet 9 bytes long; an empty payload leaves it at
        // 4 and ends the loop.
        want = 4 + (static_cast<unsigned char>(packet[0]) | static_cast<unsigned char>(packet[1]) << 8 |
                    static_cast<unsigned char>(packet[2]) << 16);
      }
    }
    return packet;
  };

  // Sequence numbers alternate within the login: greeting 0, client 1, answer 2, and after a
  // switch request client 3 and OK 4. A client checks them, so they must match.
  if (!SendAll(fd, Greeting()) || !read_packet()) return;
  if (login_ == Login::kAskClearPassword) {
    if (!SendAll(fd, Packet(2, std::string("\xfe") + "mysql_clear_password" + '\0')) || !read_packet()) return;
    if (!SendAll(fd, Packet(4, kOk))) return;
  } else if (!SendAll(fd, Packet(2, kOk))) {
    return;
  }
  while (auto command = read_packet()) {
    // Byte 4, the first after the header, is the command code. A quit gets no answer and is not
    // counted.
    if (command->size() > 4 && static_cast<unsigned char>((*command)[4]) == kComQuit) return;
    ++commands_;
    // Numbering starts again with each command: the client sends 0, so the OK is 1.
    if (!SendAll(fd, Packet(1, kOk))) return;
  }
}

}  // namespace tidewell
