#include "support/net_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/unique_fd.h"

namespace tidewell {

namespace {

using Clock = std::chrono::steady_clock;

// What one direction may hold before the relay stops reading its sender: a slow reader holds
// back the writer through TCP's own flow control, as it would over a real network.
constexpr size_t kFlowLimit = 4 << 20;
constexpr size_t kReadSize = 64 << 10;
// Reads and accepts per socket and turn: one busy connection must not starve the others.
constexpr int kReadsPerTurn = 16;
constexpr int kAcceptsPerTurn = 64;
// A loopback connect either succeeds or is refused at once; the limit is only a bound.
constexpr auto kConnectLimit = std::chrono::seconds(2);
// How long a caller waits for the relay's thread to take in a call; the loop never blocks, so
// only a machine at a standstill reaches it.
constexpr auto kCallLimit = std::chrono::seconds(5);
// The longest poll: nothing needs a wake-up then, it only bounds every wait.
constexpr auto kLongestWait = std::chrono::seconds(1);
// How soon a port that another socket took during a refusing outage is tried again.
constexpr auto kListenRetry = std::chrono::milliseconds(50);

struct Target {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The target at `address`, a sockaddr_in or a sockaddr_in6.
template <typename SocketAddress>
Target TargetAt(const SocketAddress& address) {
  Target target;
  std::memcpy(&target.address, &address, sizeof address);
  target.length = sizeof address;
  return target;
}

// Only loopback: the machines these tests run on may talk to nothing else. Names are not looked
// up (a resolver could answer anything for them); "localhost" is taken as 127.0.0.1.
std::expected<Target, std::string> LoopbackTarget(std::string host, int port) {
  if (port < 1 || port > 65535) return std::unexpected("target port out of range: " + std::to_string(port));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lowered = host;
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered == "localhost") host = "127.0.0.1";

  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    if ((ntohl(v4.sin_addr.s_addr) >> 24) != 127) return std::unexpected("target is not loopback: " + host);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    return TargetAt(v4);
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    const in6_addr& a = v6.sin6_addr;
    if (!IN6_IS_ADDR_LOOPBACK(&a) && !(IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127))
      return std::unexpected("target is not loopback: " + host);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    return TargetAt(v6);
  }
  return std::unexpected("target is not a loopback address: " + host);
}

std::expected<UniqueFd, std::string> ListenOnLoopback(int port, int& bound_port) {
  if (port < 0 || port > 65535) return std::unexpected("listen port out of range: " + std::to_string(port));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsOpen()) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // A fixed port given again right after a run must not wait out TIME_WAIT.
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected("bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(fd.Get(), 128) != 0) return std::unexpected(std::string("listen: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(std::string("getsockname: ") + std::strerror(errno));
  bound_port = ntohs(address.sin_port);
  return fd;
}

// Small writes go out at once: Nagle's wait for an ACK would add its own delay to the one the
// relay is there to make.
void SendAtOnce(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RelayOptions Sane(RelayOptions options) {
  options.round_trip = std::max(options.round_trip, std::chrono::milliseconds(0));
  options.handshake_round_trips = std::max(options.handshake_round_trips, 0);
  return options;
}

// Bytes read from one side, on their way to the other; `end` stands for the sender's FIN.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
  size_t sent = 0;
  bool end = false;
};

// One direction of a connection.
struct Flow {
  std::deque<Chunk> chunks;
  size_t held = 0;             // bytes in `chunks` not yet written
  bool source_ended = false;   // the sender's FIN has been read
  bool end_delivered = false;  // and passed on (shutdown of the receiver's write side)
  bool blocked = false;        // the receiver's buffer was full at the last write

  bool Empty() const { return chunks.empty(); }
};

enum class Outcome { kGoesOn, kFailed };

struct Connection {
  UniqueFd client;
  UniqueFd upstream;
  bool connecting = true;
  bool forgotten = false;
  // Accepted during a silent outage: it never had a way to the service.
  bool accepted_in_silence = false;
  bool done = false;
  Clock::time_point handshake_done;  // set when accepted: later options do not redo a handshake
  Clock::time_point connect_deadline;
  Clock::time_point last_traffic;
  Flow to_upstream;
  Flow to_client;

  // Counted by Open(): a forgotten connection stops counting once a side has closed.
  bool CountsAsOpen() const {
    return !done && (!forgotten || (client.IsOpen() && (upstream.IsOpen() || accepted_in_silence)));
  }
  bool Idle() const { return !connecting && !forgotten && to_upstream.Empty() && to_client.Empty(); }

  void ResetBoth() {
    client.Reset();
    upstream.Reset();
    done = true;
  }
  void Forget() {
    forgotten = true;
    to_upstream = Flow{};
    to_client = Flow{};
  }
};

}  // namespace

class NetRelay::Core {
 public:
  Core(std::string target_host, int target_port, RelayOptions options, int listen_port) : options_(Sane(options)) {
    auto target = LoopbackTarget(std::move(target_host), target_port);
    if (!target) {
      failure_ = target.error();
      return;
    }
    target_ = *target;
    auto listener = ListenOnLoopback(listen_port, port_);
    if (!listener) {
      failure_ = listener.error();
      port_ = 0;
      return;
    }
    listener_ = std::move(*listener);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
      failure_ = std::string("pipe: ") + std::strerror(errno);
      port_ = 0;
      listener_.Close();
      return;
    }
    wake_read_ = UniqueFd(pipe_ends[0]);
    wake_write_ = UniqueFd(pipe_ends[1]);
    loop_options_ = options_;
    thread_ = std::thread([this] { Run(); });
  }

  ~Core() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(calls_lock_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
  }

  bool Ready() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  int Port() const { return port_; }
  size_t Accepted() const { return accepted_.load(); }
  size_t Open() const { return open_.load(); }

  void SetOptions(RelayOptions options) {
    Call([&] {
      options_ = Sane(options);
      options_changed_ = true;
    });
  }
  void ResetNext(int n) {
    std::lock_guard lock(calls_lock_);
    reset_next_ += std::max(n, 0);
  }
  void ResetOpen() {
    Call([&] { reset_open_ = true; });
  }
  void ForgetOpen() {
    Call([&] { forget_open_ = true; });
  }
  bool SetOutage(Outage outage) {
    Call([&] {
      outage_ = outage;
      outage_changed_ = true;
    });
    return listening_.load() == (outage != Outage::kRefusing);
  }

 private:
  // Leaves a request for the loop and waits until a turn that saw it has ended.
  template <typename Request>
  void Call(Request request) {
    if (!thread_.joinable()) return;
    std::unique_lock lock(calls_lock_);
    request();
    const uint64_t ticket = ++calls_made_;
    Wake();
    calls_done_signal_.wait_for(lock, kCallLimit, [&] { return calls_done_ >= ticket; });
  }

  void Wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up, so a write that fails loses nothing.
    [[maybe_unused]] ssize_t n = ::write(wake_write_.Get(), &byte, 1);
  }

  void DrainWake() {
    char bytes[64];
    while (::read(wake_read_.Get(), bytes, sizeof bytes) > 0) {}
  }

  void Run() {
    std::vector<pollfd> polled;
    for (;;) {
      Clock::time_point now = Clock::now();
      Clock::time_point next = now + kLongestWait;
      if (!listener_.IsOpen() && loop_outage_ != Outage::kRefusing) next = now + kListenRetry;
      polled.clear();
      polled.push_back({wake_read_.Get(), POLLIN, 0});
      polled.push_back({listener_.Get(), POLLIN, 0});
      for (const auto& connection : connections_) {
        polled.push_back({-1, 0, 0});
        polled.push_back({-1, 0, 0});
        Watch(*connection, polled[polled.size() - 2], polled.back(), next);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
      ::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0)));

      DrainWake();
      uint64_t calls_seen;
      bool reset_open, forget_open;
      std::optional<Outage> outage;
      {
        std::lock_guard lock(calls_lock_);
        if (stopping_) return;
        calls_seen = calls_made_;
        if (options_changed_) loop_options_ = options_;
        options_changed_ = false;
        reset_open = std::exchange(reset_open_, false);
        forget_open = std::exchange(forget_open_, false);
        if (std::exchange(outage_changed_, false)) outage = outage_;
      }
      if (outage && *outage != loop_outage_) {
        loop_outage_ = *outage;
        reset_open = reset_open || loop_outage_ == Outage::kRefusing;
        forget_open = forget_open || loop_outage_ == Outage::kSilent;
      }
      for (auto& connection : connections_) {
        if (reset_open) connection->ResetBoth();
        if (forget_open && !connection->forgotten) connection->Forget();
      }
      FollowOutage();

      now = Clock::now();
      const size_t watched = connections_.size();
      for (size_t i = 0; i < watched; ++i) {
        Connection& connection = *connections_[i];
        if (connection.done) continue;
        if (connection.forgotten) Swallow(connection, polled[2 + 2 * i].revents, polled[3 + 2 * i].revents);
        else Relay(connection, polled[2 + 2 * i].revents, polled[3 + 2 * i].revents, now);
      }
      if (polled[1].revents != 0 && listener_.IsOpen()) AcceptNew();
      std::erase_if(connections_, [](const auto& connection) { return connection->done; });
      open_ = static_cast<size_t>(std::ranges::count_if(connections_, [](const auto& c) { return c->CountsAsOpen(); }));

      std::lock_guard lock(calls_lock_);
      calls_done_ = calls_seen;
      calls_done_signal_.notify_all();
    }
  }

  // The events to wait for on a connection's two sockets, and the next time it needs a turn.
  void Watch(const Connection& connection, pollfd& client, pollfd& upstream, Clock::time_point& next) const {
    short client_events = 0, upstream_events = 0;
    if (connection.forgotten) {
      client_events = POLLIN;
      upstream_events = POLLIN;
    } else {
      if (!connection.to_upstream.source_ended && connection.to_upstream.held < kFlowLimit) client_events |= POLLIN;
      if (connection.to_client.blocked) client_events |= POLLOUT;
      if (connection.connecting) {
        upstream_events = POLLOUT;
        next = std::min(next, connection.connect_deadline);
      } else {
        if (!connection.to_client.source_ended && connection.to_client.held < kFlowLimit) upstream_events |= POLLIN;
        if (connection.to_upstream.blocked) upstream_events |= POLLOUT;
        for (const Flow* flow : {&connection.to_upstream, &connection.to_client})
          if (!flow->blocked && !flow->Empty()) next = std::min(next, flow->chunks.front().due);
      }
      if (connection.Idle()) {
        for (const auto& limit : {loop_options_.close_idle_after, loop_options_.forget_idle_after})
          if (limit) next = std::min(next, connection.last_traffic + *limit);
      }
    }
    // A socket with nothing to wait for stays out of the poll: a hung-up one would report
    // POLLHUP on every turn.
    if (client_events != 0 && connection.client.IsOpen()) client = {connection.client.Get(), client_events, 0};
    if (upstream_events != 0 && connection.upstream.IsOpen())
      upstream = {connection.upstream.Get(), upstream_events, 0};
  }

  void AcceptNew() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client.IsOpen()) return;  // EAGAIN, or out of descriptors until one closes
      ++accepted_;
      {
        std::lock_guard lock(calls_lock_);
        if (reset_next_ > 0) {
          --reset_next_;
          client.Reset();
          continue;
        }
      }
      SendAtOnce(client.Get());
      auto connection = std::make_unique<Connection>();
      if (loop_outage_ == Outage::kSilent) {
        // The handshake went through, and then nothing: the service never hears of it.
        connection->client = std::move(client);
        connection->connecting = false;
        connection->forgotten = true;
        connection->accepted_in_silence = true;
        connections_.push_back(std::move(connection));
        continue;
      }
      const Clock::time_point opened_at = Clock::now();
      connection->handshake_done =
          opened_at + loop_options_.handshake_round_trips * Clock::duration(loop_options_.round_trip);
      connection->last_traffic = opened_at;
      connection->connect_deadline = opened_at + kConnectLimit;
      connection->upstream =
          UniqueFd(::socket(target_.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!connection->upstream.IsOpen()) {
        client.Reset();
        continue;
      }
      SendAtOnce(connection->upstream.Get());
      if (::connect(connection->upstream.Get(), reinterpret_cast<const sockaddr*>(&target_.address), target_.length) !=
              0 &&
          errno != EINPROGRESS) {
        // The service is not there: the client learns it as from a gateway that cannot reach it.
        client.Reset();
        continue;
      }
      connection->client = std::move(client);
      connections_.push_back(std::move(connection));
    }
  }

  // The port closed while the service is gone, so that a connect is refused by the system as it
  // would be by a host with nothing listening; open again, on the same port, otherwise.
  void FollowOutage() {
    const bool wanted = loop_outage_ != Outage::kRefusing;
    if (wanted == listener_.IsOpen()) return;
    if (!wanted) {
      // The connections the system completed but nobody accepted are reset with it.
      listener_.Close();
    } else {
      int bound_port = 0;
      if (auto listener = ListenOnLoopback(port_, bound_port)) listener_ = std::move(*listener);
    }
    listening_ = listener_.IsOpen();
  }

  // One turn of a live connection: the upstream connect, reads, deliveries that are due, the
  // idle time-outs.
  void Relay(Connection& connection, short client_events, short upstream_events, Clock::time_point now) {
    if (connection.connecting) {
      if (upstream_events != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(connection.upstream.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return connection.ResetBoth();
        connection.connecting = false;
      } else if (now >= connection.connect_deadline) {
        return connection.ResetBoth();
      }
    }
    if (client_events != 0 && Read(connection, connection.client, connection.to_upstream, now) == Outcome::kFailed)
      return connection.ResetBoth();
    if (!connection.connecting && upstream_events != 0 &&
        Read(connection, connection.upstream, connection.to_client, now) == Outcome::kFailed)
      return connection.ResetBoth();
    if (!connection.connecting &&
        Deliver(connection, connection.to_upstream, connection.upstream, now) == Outcome::kFailed)
      return connection.ResetBoth();
    if (Deliver(connection, connection.to_client, connection.client, now) == Outcome::kFailed)
      return connection.ResetBoth();

    if (connection.to_upstream.end_delivered && connection.to_client.end_delivered) {
      // Both sides have sent their FIN and had it passed on: an orderly end.
      connection.client.Close();
      connection.upstream.Close();
      connection.done = true;
      return;
    }
    if (!connection.Idle()) return;
    const auto idle = now - connection.last_traffic;
    const auto& close_after = loop_options_.close_idle_after;
    const auto& forget_after = loop_options_.forget_idle_after;
    const bool close_due = close_after && idle >= *close_after;
    const bool forget_due = forget_after && idle >= *forget_after;
    if (close_due && (!forget_due || *close_after <= *forget_after)) {
      connection.client.Close();
      connection.upstream.Close();
      connection.done = true;
    } else if (forget_due) {
      connection.Forget();
    }
  }

  Outcome Read(Connection& connection, UniqueFd& from, Flow& flow, Clock::time_point now) {
    // Nothing starts on its way before the handshake would have ended; then it travels half
    // a round trip. A later chunk never overtakes an earlier one, whatever the options did.
    const Clock::duration round_trip = loop_options_.round_trip;
    Clock::time_point due = std::max(now, connection.handshake_done) + round_trip / 2;
    if (!flow.Empty()) due = std::max(due, flow.chunks.back().due);

    for (int i = 0; i < kReadsPerTurn && !flow.source_ended && flow.held < kFlowLimit; ++i) {
      const ssize_t n =
          ::recv(from.Get(), read_buffer_.data(), std::min(read_buffer_.size(), kFlowLimit - flow.held), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Outcome::kFailed;  // reset by its peer: the other side learns it the same way
      }
      connection.last_traffic = now;
      if (n == 0) {
        flow.source_ended = true;
        flow.chunks.push_back({due, {}, 0, true});
        break;
      }
      // Small reads due at the same time join one chunk, so a trickle of bytes costs no more
      // memory than the bytes themselves.
      const std::string_view bytes(read_buffer_.data(), static_cast<size_t>(n));
      if (flow.Empty() || flow.chunks.back().end || flow.chunks.back().due != due ||
          flow.chunks.back().bytes.size() >= kReadSize)
        flow.chunks.push_back({due, {}, 0, false});
      flow.chunks.back().bytes.append(bytes);
      flow.held += bytes.size();
    }
    return Outcome::kGoesOn;
  }

  Outcome Deliver(Connection& connection, Flow& flow, UniqueFd& to, Clock::time_point now) {
    flow.blocked = false;
    while (!flow.Empty() && flow.chunks.front().due <= now) {
      Chunk& chunk = flow.chunks.front();
      if (chunk.end) {
        ::shutdown(to.Get(), SHUT_WR);
        flow.end_delivered = true;
        flow.chunks.pop_front();
        continue;
      }
      const ssize_t n = ::send(to.Get(), chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          flow.blocked = true;
          break;
        }
        return Outcome::kFailed;
      }
      connection.last_traffic = now;
      chunk.sent += static_cast<size_t>(n);
      flow.held -= static_cast<size_t>(n);
      if (chunk.sent == chunk.bytes.size()) flow.chunks.pop_front();
    }
    return Outcome::kGoesOn;
  }

  // A forgotten connection: whatever either side sends goes nowhere; a side that closes is
  // closed here too, and the other is told nothing.
  void Swallow(Connection& connection, short client_events, short upstream_events) {
    for (auto [side, events] :
         {std::pair{&connection.client, client_events}, std::pair{&connection.upstream, upstream_events}}) {
      if (events == 0 || !side->IsOpen()) continue;
      for (int i = 0; i < kReadsPerTurn; ++i) {
        const ssize_t n = ::recv(side->Get(), read_buffer_.data(), read_buffer_.size(), 0);
        if (n > 0) continue;
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        side->Close();
        break;
      }
    }
    if (!connection.client.IsOpen() && !connection.upstream.IsOpen()) connection.done = true;
  }

  std::string failure_;
  int port_ = 0;
  Target target_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;

  // Owned by the relay's thread alone.
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<char> read_buffer_ = std::vector<char>(kReadSize);
  RelayOptions loop_options_;
  Outage loop_outage_ = Outage::kNone;

  // Requests from the callers' threads, under calls_lock_.
  std::mutex calls_lock_;
  std::condition_variable calls_done_signal_;
  RelayOptions options_;
  bool options_changed_ = false;
  bool reset_open_ = false;
  bool forget_open_ = false;
  Outage outage_ = Outage::kNone;
  bool outage_changed_ = false;
  bool stopping_ = false;
  int reset_next_ = 0;
  uint64_t calls_made_ = 0;
  uint64_t calls_done_ = 0;

  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> open_{0};
  std::atomic<bool> listening_{true};
  std::thread thread_;
};

NetRelay::NetRelay(std::string target_host, int target_port, RelayOptions options, int listen_port)
    : core_(std::make_unique<Core>(std::move(target_host), target_port, options, listen_port)) {}
NetRelay::~NetRelay() = default;

bool NetRelay::Ready() const { return core_->Ready(); }
const std::string& NetRelay::Failure() const { return core_->Failure(); }
int NetRelay::Port() const { return core_->Port(); }
void NetRelay::SetOptions(RelayOptions options) { core_->SetOptions(options); }
void NetRelay::ResetNext(int n) { core_->ResetNext(n); }
void NetRelay::ResetOpen() { core_->ResetOpen(); }
void NetRelay::ForgetOpen() { core_->ForgetOpen(); }
bool NetRelay::SetOutage(Outage outage) { return core_->SetOutage(outage); }
size_t NetRelay::Accepted() const { return core_->Accepted(); }
size_t NetRelay::Open() const { return core_->Open(); }

}  // namespace tidewell
