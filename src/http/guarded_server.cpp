#include "http/guarded_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "http/chunked_body.h"
#include "http/library_answers.h"
#include "http/socket_io.h"
#include "http/status_texts.h"

// This file leans on cpp-httplib beyond its public interface: the virtual
// process_and_close_socket and the protected process_request it calls (the order in which
// that reads the request line, the headers and the body and calls the setup_request hook and
// the handlers), the protected svr_sock_, new_task_queue with a TaskQueue of our own (enqueue
// is called on the accepting thread with a task that serves one accepted socket, shutdown once
// accepting has ended), which requests' bodies Server::routing reads (ReadsBodyOf), that the
// server side never reads Request::progress (it carries the request's connection to the
// hooks), and how the library reads from a Stream: a request's lines a byte at a time, a body
// no further than its framing says, a chunked body without trailer fields. Another version may
// change any of these without a compile error.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "shell/guarded_server.cpp is written against cpp-httplib 0.11.4: for another version re-check "
              "Server::process_request, Server::routing, read_content_core, read_headers, read_content_chunked, "
              "listen_internal, svr_sock_, new_task_queue, Request::progress and process_and_close_socket, then "
              "change the version here");

namespace {

using Clock = std::chrono::steady_clock;

// An answer the server writes itself, in the form WritePlainError gives the others, after
// which the connection ends.
std::string PlainAnswer(int status, std::string_view text) {
  const std::string body = ToValidUtf8(text) + "\n";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n{}",
      status, ReasonPhrase(status), body.size(), body);
}

// Where a request stands in the bytes the library has taken of it.
enum class Part {
  kHead,         // the head, read and checked already, handed over as it is
  kLengthBody,   // a body of announced length
  kChunkedBody,  // a chunked body, followed by a ChunkedBodyReader
  kDone,
};

// How reading a request's head ended.
struct HeadOutcome {
  bool arrived = false;  // read and checked; else refused, or the peer went
  int refusal = 0;       // the status to answer with; 0 when there is nobody to answer
};

// A connection as the library reads requests from it. The stream reads each request's head
// whole and checks it before the library sees it, then follows the body through its bytes as
// they pass and never hands the library a byte past the request's end (reads there find the
// end of the stream). Reading stops, as if the peer had closed, once the body breaks its limit
// or its framing, or the read deadline has passed; the library then answers 400 (or nothing)
// and the connection is closed.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits, Connection& conn)
      : sock_(sock), limits_(limits), conn_(conn) {}

  // Reads the next request's head: its own deadline starts with it.
  HeadOutcome ReadHead() {
    read_deadline_ = Clock::now() + limits_.request_read_timeout;
    buffer_.erase(0, from_);
    from_ = 0;
    body_bytes_ = 0;
    HeadReader reader(HeadLimits{limits_.max_line_bytes, limits_.max_header_bytes, limits_.max_header_lines});
    size_t head_size = 0;
    while (true) {
      head_size += reader.Take(std::string_view(buffer_).substr(head_size));
      if (reader.Refusal() != 0) return {false, reader.Refusal()};
      if (reader.Done()) break;
      if (!WaitReadable(sock_, read_deadline_)) return {false, reader.Empty() ? 0 : 408};
      if (Receive() <= 0) return {};
    }
    conn_.StartRequest(reader.Head());
    head_left_ = head_size;
    Enter(Part::kHead);
    return {true, 0};
  }

  bool is_readable() const override {
    return !Stopped() && (from_ < buffer_.size() || WaitReadable(sock_, read_deadline_));
  }
  bool is_writable() const override { return WaitWritable(sock_, Clock::now() + limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (Stopped()) return -1;
    // What follows belongs to the next request: a body the library reads without a length
    // (a POST with neither Content-Length nor Transfer-Encoding) is empty.
    if (part_ == Part::kDone) return 0;
    if (part_ == Part::kHead) {
      const size_t n = std::min(size, head_left_);
      std::memcpy(ptr, buffer_.data() + from_, n);
      from_ += n;
      head_left_ -= n;
      if (head_left_ == 0) EnterBody();
      return static_cast<ssize_t>(n);
    }
    if (part_ == Part::kLengthBody) size = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    if (from_ == buffer_.size()) {
      if (!WaitReadable(sock_, read_deadline_)) {
        conn_.StopReading(ReadStop::kTimedOut);
        return -1;
      }
      const long n = Receive();
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, buffer_.size() - from_);
    std::memcpy(ptr, buffer_.data() + from_, n);
    from_ += n;
    if (!Follow(std::string_view(ptr, n))) return -1;
    return static_cast<ssize_t>(n);
  }

  // Bytes of a next request that arrived with the last one.
  bool HasBuffered() const { return from_ < buffer_.size(); }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return SendSome(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { SocketAddress(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { SocketAddress(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool Stopped() const { return conn_.ReadingStopped() != ReadStop::kNone; }

  bool Stop(ReadStop why) {
    conn_.StopReading(why);
    return false;
  }

  void Enter(Part part) {
    part_ = part;
    conn_.SetReadToEnd(part == Part::kDone);
  }

  // The head is handed over: the body, if any, is framed as the head says.
  void EnterBody() {
    const RequestHead& head = conn_.Head();
    if (head.framing == BodyFraming::kChunked) {
      chunked_.reset();
      Enter(Part::kChunkedBody);
    } else if (head.framing == BodyFraming::kLength && head.content_length > 0) {
      remaining_ = head.content_length;
      Enter(Part::kLengthBody);
    } else {
      Enter(Part::kDone);
    }
  }

  // Appends what one receive brings to the buffer; its count, 0 at the peer's end.
  long Receive() {
    constexpr size_t kReceiveBytes = 4096;
    const size_t had = buffer_.size();
    buffer_.resize(had + kReceiveBytes);
    const long n = ReceiveSome(sock_, buffer_.data() + had, kReceiveBytes);
    buffer_.resize(had + static_cast<size_t>(std::max(n, 0L)));
    return n;
  }

  uint64_t BodyLimit() const { return std::min<uint64_t>(limits_.max_body_bytes, conn_.BodyLimit()); }

  // Takes body bytes the library has read; false once reading must stop. Everything after the
  // head counts against the body limit.
  bool Follow(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (part_ == Part::kChunkedBody) return FollowChunks(bytes);
    // A body of announced length: read() hands over no more of it than is left, and anything
    // past it would be the next request's.
    if (part_ != Part::kLengthBody || bytes.size() > remaining_) return Stop(ReadStop::kBrokenFraming);
    remaining_ -= bytes.size();
    body_bytes_ += bytes.size();
    if (remaining_ == 0) Enter(Part::kDone);
    const uint64_t limit = BodyLimit();
    if (body_bytes_ > limit || remaining_ > limit - body_bytes_) return Stop(ReadStop::kBodyLimit);
    return true;
  }

  bool FollowChunks(std::string_view bytes) {
    // Made with the first bytes of the body: its limit is the route's, and the route is looked
    // up once the head is handed over, before the library reads any of the body.
    if (!chunked_) chunked_.emplace(BodyLimit());
    const size_t taken = chunked_->Take(bytes);
    switch (chunked_->State()) {
      case ChunkedBodyState::kReading: break;
      case ChunkedBodyState::kDone: Enter(Part::kDone); break;
      case ChunkedBodyState::kBrokenFraming: return Stop(ReadStop::kBrokenFraming);
      case ChunkedBodyState::kPastLimit: return Stop(ReadStop::kBodyLimit);
    }
    // The library reads a chunked body no further than the CRLF after its last chunk; a byte
    // past it would be the next request's.
    if (taken < bytes.size()) return Stop(ReadStop::kBrokenFraming);
    return true;
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  Connection& conn_;
  Clock::time_point read_deadline_ = Clock::now();
  Part part_ = Part::kDone;
  size_t head_left_ = 0;                      // of the head, still to hand over
  uint64_t remaining_ = 0;                    // of a body of announced length
  uint64_t body_bytes_ = 0;                   // of a body of announced length, taken so far
  std::optional<ChunkedBodyReader> chunked_;  // a chunked body's, from its first byte on
  // Received and not yet handed over, from from_ on.
  std::string buffer_;
  size_t from_ = 0;
};

// What the library's hooks, which get the request alone, find the request's connection by:
// setup_request puts it in the request's progress callback, which only a client calls.
struct ConnectionTag {
  Connection* connection;
  bool operator()(uint64_t, uint64_t) const { return true; }
};

Connection* ConnectionOf(const httplib::Request& req) {
  const ConnectionTag* tag = req.progress.target<ConnectionTag>();
  return tag ? tag->connection : nullptr;
}

int LocalPort(socket_t sock) {
  std::string ip;
  int port = -1;
  SocketAddress(sock, false, ip, port);
  return port;
}

// Before closing a connection the peer may still be sending on: our side is shut first and what
// still arrives is read and dropped for a moment, so the peer reads the answer rather than a
// reset.
void LingerBeforeClosing(socket_t sock) {
  ShutdownSending(sock);
  const auto until = Clock::now() + std::chrono::seconds(2);
  char sink[4096];
  size_t dropped = 0;
  while (dropped < 4 * 1024 * 1024 && WaitReadable(sock, until)) {
    const long n = ReceiveSome(sock, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
}

// The server itself: the library's request handling, on connections served by the loop below,
// each on a thread of its own while a slot is free.
class ConnectionServer final : public GuardedServer {
 public:
  ConnectionServer(std::shared_ptr<RequestHandling> handling, ConnectionLimits limits, ThreadStarter start_thread,
                   std::shared_ptr<ConnectionSlots> slots)
      : handling_(std::move(handling)),
        limits_(limits),
        start_thread_(std::move(start_thread)),
        slots_(slots ? std::move(slots) : std::make_shared<ConnectionSlots>(limits.max_connections)) {
    new_task_queue = [this] { return new Queue(*this); };
    // Only for the Keep-Alive header the library writes; the connection loop below keeps them.
    set_keep_alive_max_count(limits_.max_requests_per_connection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count());
    InstallHooks();
  }

 private:
  // Hands each accepted connection to AdmitOrRefuse, and ends by waiting for the last one.
  class Queue : public httplib::TaskQueue {
   public:
    explicit Queue(ConnectionServer& server) : server_(server) {}
    void enqueue(std::function<void()> fn) override { server_.AdmitOrRefuse(std::move(fn)); }
    void shutdown() override { server_.EndConnections(); }

   private:
    ConnectionServer& server_;
  };

  // On the accepting thread: `serve` serves one accepted connection. With a free slot and a
  // thread it runs there; otherwise it runs here, where the connection is refused at once.
  void AdmitOrRefuse(std::function<void()> serve) {
    if (slots_->TryTake()) {
      {
        std::lock_guard lock(open_mutex_);
        ++running_;
      }
      auto run = [this, serve] {
        serve();
        slots_->Give();
        // Notified under the lock: once EndConnections sees none running, no thread touches
        // this server again.
        std::lock_guard lock(open_mutex_);
        --running_;
        all_ended_.notify_all();
      };
      if (start_thread_(run)) return;
      slots_->Give();
      std::lock_guard lock(open_mutex_);
      --running_;
    }
    refusing_on_ = std::this_thread::get_id();
    serve();
    refusing_on_ = std::thread::id();
  }

  // Serving has stopped: connections still open are shut, so that their threads end soon,
  // and waited for.
  void EndConnections() {
    std::unique_lock lock(open_mutex_);
    for (socket_t sock : open_) ShutdownConnection(sock);
    all_ended_.wait(lock, [this] { return running_ == 0; });
  }

  // A connection past the bound, on the accepting thread: it must not wait on this peer. What
  // the socket buffer takes of the answer goes out, and whatever the peer has sent already is
  // dropped, so that closing sends no reset ahead of the answer.
  void RefuseBusy(socket_t sock) {
    const std::string answer = PlainAnswer(503, handling_->RefusalText(503));
    (void)SendSome(sock, answer.data(), answer.size(), true);  // a peer that takes none of it gets none
    ShutdownSending(sock);
    char sink[1024];
    for (int i = 0; i < 16 && ReceiveSome(sock, sink, sizeof sink, true) > 0; ++i) {}
    CloseSocket(sock);
  }

  bool process_and_close_socket(socket_t sock) override {
    if (refusing_on_.load() == std::this_thread::get_id()) {
      RefuseBusy(sock);
      return false;
    }
    {
      std::lock_guard lock(open_mutex_);
      open_.insert(sock);
    }
    bool linger = false;
    const bool ok = Serve(sock, linger);
    if (linger) {
      LingerBeforeClosing(sock);
    } else {
      ShutdownSending(sock);
    }
    {
      // Out of the list before it is closed: the number may be given to another socket.
      std::lock_guard lock(open_mutex_);
      open_.erase(sock);
    }
    CloseSocket(sock);
    return ok;
  }

  // Serves the connection's requests one after the other. `linger` is set when the peer may
  // still be sending: the connection ended in the middle of a request.
  bool Serve(socket_t sock, bool& linger) {
    Connection conn(LocalPort(sock));
    GuardedStream stream(sock, limits_, conn);
    const auto setup_request = [this, &conn](httplib::Request& req) {
      req.progress = ConnectionTag{&conn};
      handling_->Route(conn, req);
    };
    bool ok = true;
    for (size_t served = 0; served < limits_.max_requests_per_connection; ++served) {
      if (svr_sock_ == INVALID_SOCKET) break;
      if (!stream.HasBuffered() && !WaitReadable(sock, Clock::now() + limits_.idle_timeout)) break;
      const HeadOutcome head = stream.ReadHead();
      if (!head.arrived) {
        if (head.refusal == 0) break;
        const std::string answer = PlainAnswer(head.refusal, handling_->RefusalText(head.refusal));
        (void)stream.write(answer.data(), answer.size());  // a peer that cannot take it is gone
        linger = true;
        break;
      }
      bool closed = false;
      ok = process_request(stream, served + 1 == limits_.max_requests_per_connection, closed, setup_request);
      // A request not taken to its last byte (refused before its body, a body the library
      // does not read, cut off, broken) leaves no place where a next one could start, and
      // its peer may still be sending. So does one the library refused before routing it.
      if (conn.ClosingAfterThisAnswer() || !conn.Routed()) {
        linger = true;
        break;
      }
      if (!ok || closed) break;
    }
    // Bytes of a request that will not be answered: closing on them would reset the connection
    // before the peer has read the last answer.
    if (stream.HasBuffered()) linger = true;
    return ok;
  }

  void InstallHooks();

  std::shared_ptr<RequestHandling> handling_;
  ConnectionLimits limits_;
  ThreadStarter start_thread_;
  std::shared_ptr<ConnectionSlots> slots_;
  // The accepting thread while it serves a connection in its refusing form.
  std::atomic<std::thread::id> refusing_on_{};
  std::mutex open_mutex_;
  std::condition_variable all_ended_;
  std::set<socket_t> open_;  // connections being served
  size_t running_ = 0;       // their threads, started or about to be
};

void ConnectionServer::InstallHooks() {
  using HandlerResponse = httplib::Server::HandlerResponse;
  // A client that waits for "100 Continue" before sending its body is refused before it sends
  // any of it.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    Connection* conn = ConnectionOf(req);
    if (conn && handling_->Refuse(*conn, req, res)) {
      conn->CloseAfterThisAnswer();
      return res.status;
    }
    return 100;
  });
  // Every request comes here once its head is parsed, before its body is read. One the library
  // reads no body for is answered here; one with a body goes on to the catch-all handler below
  // once it is read.
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Connection* conn = ConnectionOf(req);
    if (!conn) return HandlerResponse::Unhandled;
    // A body left unread ends the connection with the answer.
    if (handling_->Refuse(*conn, req, res)) return HandlerResponse::Handled;
    if (ReadsBodyOf(req)) {
      const RouteTable::Route* route = conn->Route();
      conn->LimitBodyTo(route ? route->policy.max_body_bytes : RoutePolicy{}.max_body_bytes);
      return HandlerResponse::Unhandled;
    }
    handling_->Answer(*conn, req, res);
    return HandlerResponse::Handled;
  });
  auto answer_with_body = [this](const httplib::Request& req, httplib::Response& res) {
    if (Connection* conn = ConnectionOf(req)) handling_->Answer(*conn, req, res);
  };
  const std::string any = ".*";
  Post(any, answer_with_body);
  Put(any, answer_with_body);
  Patch(any, answer_with_body);
  Delete(any, answer_with_body);

  set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    handling_->Decorate(res);
    // The peer learns that the connection ends with this answer.
    const Connection* conn = ConnectionOf(req);
    if ((!conn || !conn->Routed() || conn->ClosingAfterThisAnswer()) && res.get_header_value("Connection") != "close") {
      res.headers.erase("Keep-Alive");
      res.set_header("Connection", "close");
    }
  });

  // The library would replace a body a handler already wrote.
  set_error_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return HandlerResponse::Unhandled;
    Connection* conn = ConnectionOf(req);
    // The library answers 400 to whatever made reading stop; the connection knows why.
    if (conn && res.status == 400) {
      switch (conn->ReadingStopped()) {
        case ReadStop::kBodyLimit: res.status = 413; break;
        case ReadStop::kTimedOut: res.status = 408; break;
        case ReadStop::kBrokenFraming:
        case ReadStop::kNone: break;
      }
    }
    // A request the library could not read to the end leaves the connection unusable.
    if (conn && (res.status == 400 || res.status == 408 || res.status == 413)) conn->CloseAfterThisAnswer();
    WritePlainError(res, res.status, handling_->RefusalText(res.status));
    return HandlerResponse::Handled;
  }));
  set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    WritePlainError(res, 500, handling_->RefusalText(500));
  });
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

std::unique_ptr<GuardedServer> GuardedServer::New(std::shared_ptr<RequestHandling> handling, ConnectionLimits limits,
                                                  ThreadStarter start_thread, std::shared_ptr<ConnectionSlots> slots) {
  return std::make_unique<ConnectionServer>(std::move(handling), limits, std::move(start_thread), std::move(slots));
}

void GuardedServer::RaiseListenBacklog(int backlog) {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) SetListenBacklog(sock, backlog);
}

bool GuardedServer::ReadsBodyOf(const httplib::Request& req) {
  // Server::routing reads a body for the methods of detail::expect_content, except a DELETE
  // without Content-Length (read_content_core).
  if (req.method == "DELETE") return req.has_header("Content-Length");
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
}
