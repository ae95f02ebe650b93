#include "shell/guarded_server.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "shell/socket_io.h"

// This file leans on cpp-httplib beyond its public interface: the virtual
// process_and_close_socket and the protected process_request it calls (the order in which
// that reads the request line, the headers and the body and calls the setup_request hook and
// the handlers), the protected svr_sock_, new_task_queue with a TaskQueue of our own, which
// requests' bodies Server::routing reads (ReadsBodyOf), and how the library reads from a
// Stream: a request's lines a byte at a time, a body no further than its framing says.
// Another version may change any of these without a compile error.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "shell/guarded_server.cpp is written against cpp-httplib 0.11.4: for another version re-check "
              "Server::process_request, Server::routing, read_content_core, read_headers, read_content_chunked, "
              "svr_sock_, new_task_queue and process_and_close_socket, then change the version here");

namespace {

using Clock = std::chrono::steady_clock;

// Per connection thread: what the handlers of the current request, the connection's stream
// and the connection loop tell each other.
struct ConnectionFlags {
  bool close_after_answer = false;
  size_t body_limit = SIZE_MAX;
  ReadStop stop = ReadStop::kNone;
};
thread_local ConnectionFlags* current_flags = nullptr;
// Set while the accepting thread runs a connection's task itself because no thread started.
thread_local bool refuse_connection = false;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Control characters other than a tab have no place in a header line or a chunk extension.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The fields of one header block that say where the request ends or who sent it: each may
// come once at most.
struct FramingFields {
  int host = 0;
  int origin = 0;
  int content_length = 0;
  int transfer_encoding = 0;
  uint64_t length = 0;
};

// Checks one header line (its CRLF taken off) and notes the framing fields; false when the
// line allows more than one reading. The library trims blanks around a value the same way.
bool TakeHeaderLine(std::string_view line, FramingFields& fields) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  if (!std::ranges::all_of(name, IsTokenChar)) return false;
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (std::ranges::any_of(value, IsControl)) return false;

  if (EqualsIgnoringCase(name, "Content-Length")) {
    if (++fields.content_length > 1 || value.empty()) return false;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      // A length beyond any integer stays the largest one; the route's limit refuses it.
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      fields.length = fields.length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : fields.length * 10 + digit;
    }
  } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
    if (++fields.transfer_encoding > 1 || !EqualsIgnoringCase(value, "chunked")) return false;
  } else if (EqualsIgnoringCase(name, "Host")) {
    if (++fields.host > 1) return false;
  } else if (EqualsIgnoringCase(name, "Origin")) {
    if (++fields.origin > 1) return false;
  }
  return true;
}

// Where a request stands in the bytes the library has taken of it.
enum class Part {
  kRequestLine,
  kHeaders,
  kLengthBody,    // a body of announced length
  kChunkSize,     // a chunk's size line: hex digits, then maybe blanks and ";" with an extension
  kChunkData,
  kChunkDataEnd,  // the CRLF after a chunk's data
  kTrailers,      // after the last chunk, up to an empty line
  kDone,
};

// A connection as the library reads requests from it. The stream follows each request through
// its bytes as they pass, checks its header lines and its body's framing, and never hands the
// library a byte past the request's end (reads there find the end of the stream). Reading
// stops, as if the peer had closed, once the request breaks a limit or its framing, or its read
// deadline has passed; the library then answers 400 (or nothing) and the connection is closed.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(socket_t sock, const ConnectionLimits& limits, ConnectionFlags& flags)
      : sock_(sock), limits_(limits), flags_(flags) {}

  // A new request starts: its own deadline, counts and flags.
  void StartRequest() {
    read_deadline_ = Clock::now() + limits_.request_read_timeout;
    flags_ = ConnectionFlags{};
    part_ = Part::kRequestLine;
    line_.clear();
    fields_ = {};
    trailer_fields_ = {};
    size_line_ = {};
    data_cr_ = false;
    remaining_ = 0;
    header_bytes_ = 0;
    header_lines_ = 0;
    body_bytes_ = 0;
  }
  bool Broken() const { return flags_.stop != ReadStop::kNone; }
  // The library has taken the request to its last byte: the next one starts right after.
  bool RequestDone() const { return part_ == Part::kDone; }

  bool is_readable() const override {
    return !Broken() && (HasBuffered() || WaitReadable(sock_, read_deadline_));
  }
  bool is_writable() const override { return WaitWritable(sock_, Clock::now() + limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (Broken()) return -1;
    // What follows belongs to the next request: a body the library reads without a length
    // (a POST with neither Content-Length nor Transfer-Encoding) is empty.
    if (part_ == Part::kDone) return 0;
    if (part_ == Part::kLengthBody) size = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
    if (buffered_from_ == buffered_) {
      // The library reads a request's lines a byte at a time: one receive fills a buffer.
      if (!WaitReadable(sock_, read_deadline_)) return Stop(ReadStop::kTimedOut);
      const long n = ReceiveSome(sock_, buffer_, sizeof buffer_);
      if (n <= 0) return n;
      buffered_from_ = 0;
      buffered_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, buffered_ - buffered_from_);
    std::memcpy(ptr, buffer_ + buffered_from_, n);
    buffered_from_ += n;
    if (!Follow(std::string_view(ptr, n))) return -1;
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
  // The state of a chunk's size line, a character at a time.
  struct SizeLine {
    uint64_t size = 0;
    int digits = 0;
    bool blank = false;      // blanks after the digits: only ";" may follow
    bool extension = false;  // past the ";"
    bool cr = false;
  };

  bool Stop(ReadStop why) {
    flags_.stop = why;
    return false;
  }

  uint64_t BodyLimit() const { return std::min<uint64_t>(limits_.max_body_bytes, flags_.body_limit); }

  // Takes bytes the library has read; false once reading must stop. The request line and the
  // header block count against the header limits, everything after them against the body
  // limit, a chunk as soon as its size is known.
  bool Follow(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const bool in_head = part_ == Part::kRequestLine || part_ == Part::kHeaders;
      size_t step = 1;
      if (part_ == Part::kLengthBody || part_ == Part::kChunkData) {
        step = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size() - i));
        remaining_ -= step;
        if (remaining_ == 0) part_ = part_ == Part::kLengthBody ? Part::kDone : Part::kChunkDataEnd;
      } else if (!TakeByte(bytes[i])) {
        return Stop(ReadStop::kBrokenFraming);
      }
      i += step;
      if (in_head) {
        header_bytes_ += step;
        if (header_bytes_ > limits_.max_header_bytes || header_lines_ > limits_.max_header_lines)
          return Stop(ReadStop::kHeaderLimit);
      } else {
        body_bytes_ += step;
        const uint64_t limit = BodyLimit();
        if (body_bytes_ > limit || remaining_ > limit - body_bytes_) return Stop(ReadStop::kBodyLimit);
      }
    }
    return true;
  }

  // One byte outside a body's data; false when the request cannot be read one way only.
  bool TakeByte(char c) {
    switch (part_) {
      case Part::kRequestLine:
        // The library parses the request line itself and answers 400 to a broken one.
        if (c == '\n') {
          ++header_lines_;
          part_ = Part::kHeaders;
        }
        return true;
      case Part::kHeaders:
      case Part::kTrailers:
        if (c != '\n') {
          line_.push_back(c);
          return true;
        }
        return TakeLine();
      case Part::kChunkSize:
        return TakeSizeByte(c);
      case Part::kChunkDataEnd:
        // Exactly CRLF; the library would end the body at anything else.
        if (!data_cr_) {
          data_cr_ = true;
          return c == '\r';
        }
        data_cr_ = false;
        part_ = Part::kChunkSize;
        return c == '\n';
      default:
        return false;
    }
  }

  // A header or trailer line has reached its LF.
  bool TakeLine() {
    const bool headers = part_ == Part::kHeaders;
    if (headers) ++header_lines_;
    // A line ends with CRLF; the library would skip one that ends with a bare LF.
    if (line_.empty() || line_.back() != '\r') return false;
    line_.pop_back();
    if (!line_.empty()) {
      const bool ok = TakeHeaderLine(line_, headers ? fields_ : trailer_fields_);
      line_.clear();
      return ok;
    }
    if (!headers) {
      part_ = Part::kDone;
      return true;
    }
    // The header block is complete: it says how the body is framed.
    if (fields_.content_length > 0 && fields_.transfer_encoding > 0) return false;
    if (fields_.transfer_encoding > 0) {
      part_ = Part::kChunkSize;
    } else if (fields_.length > 0) {
      part_ = Part::kLengthBody;
      remaining_ = fields_.length;
    } else {
      part_ = Part::kDone;
    }
    return true;
  }

  // One byte of a chunk's size line: 1 to 16 hex digits, then nothing or blanks and ";" with
  // an extension, then CRLF.
  bool TakeSizeByte(char c) {
    SizeLine& s = size_line_;
    if (s.cr) {
      if (c != '\n') return false;
      remaining_ = s.size;
      part_ = s.size == 0 ? Part::kTrailers : Part::kChunkData;
      s = {};
      return true;
    }
    if (c == '\r') {
      s.cr = true;
      return s.digits > 0 && (s.extension || !s.blank);
    }
    if (s.extension) return !IsControl(c);
    if (const int v = HexValue(c); v >= 0 && !s.blank) {
      s.size = s.size * 16 + static_cast<uint64_t>(v);
      return ++s.digits <= 16;
    }
    if (s.digits > 0 && IsBlank(c)) {
      s.blank = true;
      return true;
    }
    s.extension = true;
    return s.digits > 0 && c == ';';
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  ConnectionFlags& flags_;
  Clock::time_point read_deadline_ = Clock::now();
  Part part_ = Part::kDone;
  std::string line_;
  FramingFields fields_;
  FramingFields trailer_fields_;
  SizeLine size_line_;
  bool data_cr_ = false;
  uint64_t remaining_ = 0;  // of the body or of the current chunk's data
  size_t header_bytes_ = 0;
  size_t header_lines_ = 0;
  uint64_t body_bytes_ = 0;
  char buffer_[4096];
  size_t buffered_from_ = 0;
  size_t buffered_ = 0;
};

// The stream of the connection this thread serves: whether its current request was read to
// the last byte decides whether the connection can go on after the answer.
thread_local const GuardedStream* current_stream = nullptr;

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

void RefuseBusy(socket_t sock) {
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 13\r\nConnection: close\r\n\r\n服务繁忙\n";
  // The accepting thread must not wait on this peer: what the socket buffer takes goes out.
  (void)SendSome(sock, kAnswer.data(), kAnswer.size(), true);
  ShutdownAndClose(sock);
}

// The server itself: the library's request handling, on connections served by the loop below.
class ConnectionServer final : public GuardedServer {
 public:
  ConnectionServer(ConnectionLimits limits, ThreadStarter start_thread) : limits_(limits) {
    new_task_queue = [start = std::move(start_thread)] { return new ThreadPerConnection(start); };
    // Only for the Keep-Alive header the library writes; the connection loop below keeps them.
    set_keep_alive_max_count(limits_.max_requests_per_connection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count());
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (refuse_connection) {
      RefuseBusy(sock);
      return false;
    }
    ConnectionFlags flags;
    current_flags = &flags;
    GuardedStream stream(sock, limits_, flags);
    current_stream = &stream;
    bool ok = true;
    bool linger = false;
    for (size_t served = 0; served < limits_.max_requests_per_connection; ++served) {
      if (svr_sock_ == INVALID_SOCKET) break;
      if (!stream.HasBuffered() && !WaitReadable(sock, Clock::now() + limits_.idle_timeout)) break;
      stream.StartRequest();
      bool closed = false;
      ok = process_request(stream, served + 1 == limits_.max_requests_per_connection, closed, request_start_);
      // A request not taken to its last byte (refused before its body, a body the library
      // does not read, cut off, broken) leaves no place where a next one could start, and
      // its peer may still be sending.
      if (flags.close_after_answer || !stream.RequestDone()) {
        linger = true;
        break;
      }
      if (!ok || closed) break;
    }
    current_flags = nullptr;
    current_stream = nullptr;
    if (linger) {
      LingeringClose(sock);
    } else {
      ShutdownAndClose(sock);
    }
    return ok;
  }

  ConnectionLimits limits_;
};

}  // namespace

bool StartDetachedThread(const std::function<void()>& task) {
  try {
    std::thread(task).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::unique_ptr<GuardedServer> GuardedServer::New(ConnectionLimits limits, ThreadStarter start_thread) {
  return std::make_unique<ConnectionServer>(limits, std::move(start_thread));
}

void GuardedServer::RaiseListenBacklog(int backlog) {
  socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) SetListenBacklog(sock, backlog);
}

void GuardedServer::OnRequestStart(std::function<void(const httplib::Request&)> handler) {
  if (handler) {
    request_start_ = std::move(handler);
  } else {
    request_start_ = nullptr;
  }
}

bool GuardedServer::ReadsBodyOf(const httplib::Request& req) {
  // Server::routing reads a body for the methods of detail::expect_content, except a DELETE
  // without Content-Length (read_content_core).
  if (req.method == "DELETE") return req.has_header("Content-Length");
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "PRI";
}

void GuardedServer::CloseAfterThisAnswer() {
  if (current_flags) current_flags->close_after_answer = true;
}

bool GuardedServer::ClosingAfterThisAnswer() {
  return (current_flags && current_flags->close_after_answer) || (current_stream && !current_stream->RequestDone());
}

void GuardedServer::LimitBodyTo(size_t bytes) {
  if (current_flags) current_flags->body_limit = bytes;
}

ReadStop GuardedServer::ReadingStopped() { return current_flags ? current_flags->stop : ReadStop::kNone; }
