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
  bool closeAfterAnswer = false;
  bool headerLimitHit = false;
  bool bodyLimitHit = false;
  bool readTimedOut = false;
};
thread_local ConnectionFlags* currentFlags = nullptr;
// Set while the accepting thread runs a connection's task itself because no thread started.
thread_local bool refuseConnection = false;

// A connection as the library reads a request from it. Reading stops, as if the peer had
// closed, once the request's read deadline has passed or its header block grows past the
// limits; the library then answers 400 (or nothing) and the connection is closed.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

  // A new request starts: its own deadline and header count.
  void startRequest() {
    readDeadline_ = Clock::now() + limits_.requestReadTimeout;
    inHeaders_ = true;
    headerBytes_ = 0;
    headerLines_ = 0;
    bodyBytes_ = 0;
    lineLength_ = 0;
    limitHit_ = false;
    timedOut_ = false;
  }
  bool broken() const { return limitHit_ || timedOut_; }
  bool limitHit() const { return limitHit_; }

  bool is_readable() const override {
    return !broken() && (hasBuffered() || WaitReadable(sock_, readDeadline_));
  }
  bool is_writable() const override { return WaitWritable(sock_, Clock::now() + limits_.writeTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (broken()) return -1;
    if (bufferedFrom_ == buffered_) {
      // The library reads a request's lines a byte at a time: one receive fills a buffer.
      if (!WaitReadable(sock_, readDeadline_)) {
        timedOut_ = true;
        if (currentFlags) currentFlags->readTimedOut = true;
        return -1;
      }
      const long n = ReceiveSome(sock_, buffer_, sizeof buffer_);
      if (n <= 0) return n;
      bufferedFrom_ = 0;
      buffered_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, buffered_ - bufferedFrom_);
    std::memcpy(ptr, buffer_ + bufferedFrom_, n);
    bufferedFrom_ += n;
    countBytes(std::string_view(ptr, n));
    if (limitHit_) return -1;
    return static_cast<ssize_t>(n);
  }

  // Bytes of a next request that arrived with the last one.
  bool hasBuffered() const { return bufferedFrom_ < buffered_; }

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
  void countBytes(std::string_view bytes) {
    size_t i = 0;
    for (; i < bytes.size() && inHeaders_; ++i) {
      const char c = bytes[i];
      ++headerBytes_;
      if (c == '\n') {
        ++headerLines_;
        if (lineLength_ == 0) inHeaders_ = false;
        lineLength_ = 0;
      } else if (c != '\r') {
        ++lineLength_;
      }
    }
    bodyBytes_ += bytes.size() - i;
    if (inHeaders_ && (headerBytes_ > limits_.maxHeaderBytes || headerLines_ > limits_.maxHeaderLines)) {
      limitHit_ = true;
      if (currentFlags) currentFlags->headerLimitHit = true;
    }
    if (bodyBytes_ > limits_.maxBodyBytes) {
      limitHit_ = true;
      if (currentFlags) currentFlags->bodyLimitHit = true;
    }
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  Clock::time_point readDeadline_ = Clock::now();
  bool inHeaders_ = true;
  size_t headerBytes_ = 0;
  size_t headerLines_ = 0;
  size_t bodyBytes_ = 0;
  size_t lineLength_ = 0;
  bool limitHit_ = false;
  bool timedOut_ = false;
  char buffer_[4096];
  size_t bufferedFrom_ = 0;
  size_t buffered_ = 0;
};

// A thread per connection, so a slow handler never holds up another request. When no thread
// can be started the task runs here, on the accepting thread, in its refusing form.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(ThreadStarter start) : start_(std::move(start)) {}
  void enqueue(std::function<void()> fn) override {
    if (start_(fn)) return;
    refuseConnection = true;
    fn();
    refuseConnection = false;
  }
  void shutdown() override {}

 private:
  ThreadStarter start_;
};

// Closes a connection the peer may still be sending on: our side is shut first and what
// still arrives is read and dropped for a moment, so the peer reads the answer rather than
// a reset.
void lingeringClose(socket_t sock) {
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

GuardedServer::GuardedServer(ConnectionLimits limits, ThreadStarter startThread) : limits_(limits) {
  new_task_queue = [start = std::move(startThread)] { return new ThreadPerConnection(start); };
  // Only for the Keep-Alive header the library writes; the connection loop below keeps them.
  set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());
}

void GuardedServer::RaiseListenBacklog(int backlog) {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) SetListenBacklog(sock, backlog);
}

void GuardedServer::CloseAfterThisAnswer() {
  if (currentFlags) currentFlags->closeAfterAnswer = true;
}

bool GuardedServer::HeaderLimitHit() { return currentFlags && currentFlags->headerLimitHit; }

bool GuardedServer::BodyLimitHit() { return currentFlags && currentFlags->bodyLimitHit; }

bool GuardedServer::ReadTimedOut() { return currentFlags && currentFlags->readTimedOut; }

void GuardedServer::refuseBusy(socket_t sock) {
  static constexpr std::string_view answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 13\r\nConnection: close\r\n\r\n服务繁忙\n";
  // The accepting thread must not wait on this peer: what the socket buffer takes goes out.
  (void)SendSome(sock, answer.data(), answer.size(), true);
  ShutdownAndClose(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (refuseConnection) {
    refuseBusy(sock);
    return false;
  }
  ConnectionFlags flags;
  currentFlags = &flags;
  GuardedStream stream(sock, limits_);
  bool ok = true;
  bool linger = false;
  for (size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
    if (svr_sock_ == INVALID_SOCKET) break;
    if (!stream.hasBuffered() && !WaitReadable(sock, Clock::now() + limits_.idleTimeout)) break;
    stream.startRequest();
    flags = ConnectionFlags{};
    bool closed = false;
    ok = process_request(stream, served + 1 == limits_.maxRequestsPerConnection, closed, nullptr);
    if (flags.closeAfterAnswer || stream.limitHit()) linger = true;
    if (!ok || closed || flags.closeAfterAnswer || stream.broken()) break;
  }
  currentFlags = nullptr;
  if (linger) {
    lingeringClose(sock);
  } else {
    ShutdownAndClose(sock);
  }
  return ok;
}
