/*
 * Relays each accepted connection to the target port on one background thread and keeps a copy of
 * the bytes. Run owns all the sockets and multiplexes them with poll; the recorded streams are
 * shared with the test's thread under streams_lock_. PreparedStatements then parses the client
 * side as MySQL packets, which needs connections without TLS.
 */
#include "support/wire_recorder.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "support/raw_socket.h"

namespace tidewell {

namespace {

constexpr unsigned char kComStmtPrepare = 0x16;

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int64_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

WireRecorder::WireRecorder(int64_t target_port) : target_port_(target_port) {
  listener_.Start([this] { Run(); });
}

void WireRecorder::Run() {
  struct Pair {
    int client;
    int server;
    size_t stream;
  };
  std::vector<Pair> pairs;
  std::array<char, 65536> buffer{};
  for (;;) {
    // Slot 0 is the stop signal and slot 1 the listener; pair i follows with its client at 2 + 2i
    // and its server at 3 + 2i.
    std::vector<pollfd> fds{{listener_.StopFd(), POLLIN, 0}, {listener_.ListenFd(), POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    // A connection accepted below has no entry in `fds` yet: it is polled from the next round.
    const size_t polled = pairs.size();
    if (fds[1].revents & POLLIN) {
      int client = ::accept4(listener_.ListenFd(), nullptr, nullptr, SOCK_CLOEXEC);
      int server = client >= 0 ? ConnectLoopback(target_port_) : -1;
      if (server >= 0) {
        std::lock_guard lock(streams_lock_);
        streams_.emplace_back();
        // The pair keeps an index, not a pointer, because streams_ may move its strings as it
        // grows.
        pairs.push_back({client, server, streams_.size() - 1});
      } else if (client >= 0) {
        ::close(client);
      }
    }
    // Starts with the connections accepted in this round; the older ones join below if they are
    // still alive.
    std::vector<Pair> open(pairs.begin() + static_cast<std::ptrdiff_t>(polled), pairs.end());
    for (size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      bool alive = true;
      for (int side = 0; side < 2 && alive; ++side) {
        const pollfd& f = fds[2 + 2 * i + side];
        // A hang-up or error also leads to recv, which hands over any bytes left before it reports
        // the end.
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(f.fd, buffer.data(), buffer.size(), 0);
        int to = side == 0 ? p.server : p.client;
        // The end of either side closes both. Testing n first keeps a negative count out of the
        // cast to size_t.
        if (n <= 0 || !SendAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
          alive = false;
          break;
        }
        std::lock_guard lock(streams_lock_);
        if (side == 0) streams_[p.stream].append(buffer.data(), static_cast<size_t>(n));
        else replies_.append(buffer.data(), static_cast<size_t>(n));
      }
      if (alive) {
        open.push_back(p);
      } else {
        ::close(p.client);
        ::close(p.server);
      }
    }
    pairs = std::move(open);
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

std::string WireRecorder::AllBytes() const {
  std::lock_guard lock(streams_lock_);
  // Server replies come first, then each connection's client bytes, so the result is not in order
  // of time.
  std::string all = replies_;
  for (const std::string& s : streams_) all += s;
  return all;
}

std::vector<std::string> WireRecorder::PreparedStatements() const {
  std::vector<std::string> out;
  std::lock_guard lock(streams_lock_);
  for (const std::string& s : streams_) {
    // Packets: a 3-byte little-endian length, a sequence number, the payload. A command opens
    // a new exchange, so its sequence number is 0.
    size_t at = 0;
    while (at + 4 <= s.size()) {
      size_t length = static_cast<unsigned char>(s[at]) |
                      static_cast<size_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
                      static_cast<size_t>(static_cast<unsigned char>(s[at + 2])) << 16;
      unsigned char sequence = static_cast<unsigned char>(s[at + 3]);
      // A packet still incomplete at the end of the recording ends the parse of this stream.
      if (at + 4 + length > s.size()) break;
      if (sequence == 0 && length > 0 && static_cast<unsigned char>(s[at + 4]) == kComStmtPrepare) {
        // For "SELECT 1" the length is 9: the command byte at offset 4, then 8 characters from
        // offset 5. The next packet starts 13 bytes on.
        out.push_back(s.substr(at + 5, length - 1));
      }
      at += 4 + length;
    }
  }
  return out;
}

}  // namespace tidewell
