#include "shell/guarded_server.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "shell/socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Per connection thread: what the handlers of the current request tell the connection loop.
struct ConnectionFlags {
  bool close_after_answer = false;
  bool header_limit_hit = false;
  bool body_limit_hit = false;
  bool read_timed_out = false;
};
thread_local ConnectionFlags* current_flags = nullptr;
// Set while the accepting thread runs a connection's task itself because no thread started.
thread_local bool refuse_connection = false;

// A connection as the library reads a request from it. Reading stops, as if the peer had
// closed, once the request's read deadline has passed or its header block grows past the
// limits; the library then answers 400 (or nothing) and the connection is closed.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

  // A new request starts: its own deadline and header count.
  void StartRequest() {
    read_deadline_ = Clock::now() + limits_.request_read_timeout;
    in_headers_ = true;
    header_bytes_ = 0;
    header_lines_ = 0;
    body_bytes_ = 0;
    line_length_ = 0;
    limit_hit_ = false;
    timed_out_ = false;
  }
  bool Broken() const { return limit_hit_ || timed_out_; }
  bool LimitHit() const { return limit_hit_; }

  bool is_readable() const override {
    return !Broken() && (HasBuffered() || WaitReadable(sock_, read_deadline_));
  }
  bool is_writable() const override { return WaitWritable(sock_, Clock::now() + limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (Broken()) return -1;
    if (buffered_from_ == buffered_) {
      // The library reads a request's lines a byte at a time: one receive fills a buffer.
      if (!WaitReadable(sock_, read_deadline_)) {
        timed_out_ = true;
        if (current_flags) current_flags->read_timed_out = true;
        return -1;
      }
      const long n = ReceiveSome(sock_, buffer_, sizeof buffer_);
      if (n <= 0) return n;
      buffered_from_ = 0;
      buffered_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, buffered_ - buffered_from_);
    std::memcpy(ptr, buffer_ + buffered_from_, n);
    buffered_from_ += n;
    CountBytes(std::string_view(ptr, n));
    if (limit_hit_) return -1;
    return static_cast<ssize_t>(n);
  }

  // Bytes of a next request that arrived with the last one.
  bool HasBuffered() const { return buffered_from_ < buffered_; }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return SendSome(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { SocketAddress(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { SocketAddress(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Follows the header block through the bytes as they arrive: it ends at the first empty
  // line; whatever comes after it is body.
  void CountBytes(std::string_view bytes) {
    size_t i = 0;
    for (; i < bytes.size() && in_headers_; ++i) {
      const char c = bytes[i];
      ++header_bytes_;
      if (c == '\n') {
        ++header_lines_;
        if (line_length_ == 0) in_headers_ = false;
        line_length_ = 0;
      } else if (c != '\r') {
        ++line_length_;
      }
    }
    body_bytes_ += bytes.size() - i;
    if (in_headers_ && (header_bytes_ > limits_.max_header_bytes || header_lines_ > limits_.max_header_lines)) {
      limit_hit_ = true;
      if (current_flags) current_flags->header_limit_hit = true;
    }
    if (body_bytes_ > limits_.max_body_bytes) {
      limit_hit_ = true;
      if (current_flags) current_flags->body_limit_hit = true;
    }
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  Clock::time_point read_deadline_ = Clock::now();
  bool in_headers_ = true;
  size_t header_bytes_ = 0;
  size_t header_lines_ = 0;
  size_t body_bytes_ = 0;
  size_t line_length_ = 0;
  bool limit_hit_ = false;
  bool timed_out_ = false;
  char buffer_[4096];
  size_t buffered_from_ = 0;
  size_t buffered_ = 0;
};

// A thread per connection, so a slow handler never holds up another request. When no thread
// can be started the task runs here, on the accepting thread, in its refusing form.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(ThreadStarter start) : start_(std::move(start)) {}
  void enqueue(std::function<void()> fn) override {
    if (start_(fn)) return;
    refuse_connection = true;
    fn();
    refuse_connection = false;
  }
  void shutdown() override {}

 private:
  ThreadStarter start_;
};

// Closes a connection the peer may still be sending on: our side is shut first and what
// still arrives is read and dropped for a moment, so the peer reads the answer rather than
// a reset.
void LingeringClose(socket_t sock) {
  ShutdownSending(sock);
  const auto until = Clock::now() + std::chrono::seconds(2);
  char sink[16 * 1024];
  size_t dropped = 0;
  while (dropped < 4 * 1024 * 1024 && WaitReadable(sock, until)) {
    const long n = ReceiveSome(sock, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  CloseSocket(sock);
}

}  // namespace

bool StartDetachedThread(const std::function<void()>& task) {
  try {
    std::thread(task).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

GuardedServer::GuardedServer(ConnectionLimits limits, ThreadStarter start_thread) : limits_(limits) {
  new_task_queue = [start = std::move(start_thread)] { return new ThreadPerConnection(start); };
  // Only for the Keep-Alive header the library writes; the connection loop below keeps them.
  set_keep_alive_max_count(limits_.max_requests_per_connection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count());
}

void GuardedServer::RaiseListenBacklog(int backlog) {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) SetListenBacklog(sock, backlog);
}

void GuardedServer::CloseAfterThisAnswer() {
  if (current_flags) current_flags->close_after_answer = true;
}

bool GuardedServer::HeaderLimitHit() { return current_flags && current_flags->header_limit_hit; }

bool GuardedServer::BodyLimitHit() { return current_flags && current_flags->body_limit_hit; }

bool GuardedServer::ReadTimedOut() { return current_flags && current_flags->read_timed_out; }

void GuardedServer::RefuseBusy(socket_t sock) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 13\r\nConnection: close\r\n\r\n服务繁忙\n";
  // The accepting thread must not wait on this peer: what the socket buffer takes goes out.
  (void)SendSome(sock, kAnswer.data(), kAnswer.size(), true);
  ShutdownAndClose(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (refuse_connection) {
    RefuseBusy(sock);
    return false;
  }
  ConnectionFlags flags;
  current_flags = &flags;
  GuardedStream stream(sock, limits_);
  bool ok = true;
  bool linger = false;
  for (size_t served = 0; served < limits_.max_requests_per_connection; ++served) {
    if (svr_sock_ == INVALID_SOCKET) break;
    if (!stream.HasBuffered() && !WaitReadable(sock, Clock::now() + limits_.idle_timeout)) break;
    stream.StartRequest();
    flags = ConnectionFlags{};
    bool closed = false;
    ok = process_request(stream, served + 1 == limits_.max_requests_per_connection, closed, nullptr);
    if (flags.close_after_answer || stream.LimitHit()) linger = true;
    if (!ok || closed || flags.close_after_answer || stream.Broken()) break;
  }
  current_flags = nullptr;
  if (linger) {
    LingeringClose(sock);
  } else {
    ShutdownAndClose(sock);
  }
  return ok;
}
