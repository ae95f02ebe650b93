#include "http/connection_loop.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "common/http_answers.h"
#include "http/answer_writer.h"
#include "http/connection.h"
#include "http/request_guard.h"
#include "http/request_reader.h"
#include "http/request_target.h"
#include "http/status_texts.h"

namespace tidewell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Sends all of `bytes`, each send waiting at most the write time-out; false once the peer
// takes no more.
bool SendAll(SocketHandle sock, std::string_view bytes, const ConnectionLimits& limits) {
  while (!bytes.empty()) {
    if (!WaitWritable(sock, Clock::now() + limits.write_timeout)) return false;
    const long n = SendSome(sock, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int LocalPortOf(SocketHandle sock) {
  std::string ip;
  int port = -1;
  SocketAddress(sock, false, ip, port);
  return port;
}

// Before closing a connection the peer may still be sending on: our side is shut first and what
// still arrives is read and dropped for a moment, so the peer reads the answer rather than a
// reset.
void LingerBeforeClosing(SocketHandle sock) {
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

// A body is read for the methods whose requests carry one, and for a DELETE that announces its
// length. Any other request's body is left unread, and its connection ends with the answer.
bool ReadsBody(const RequestHead& head) {
  if (head.method == "DELETE") return head.framing == BodyFraming::kLength;
  return head.method == "POST" || head.method == "PUT" || head.method == "PATCH";
}

// The request as its route sees it.
RouteRequest ToRouteRequest(const Connection& conn, std::string body) {
  const RequestHead& head = conn.Head();
  RouteRequest req{head.method, conn.Path(), {}, {}, std::move(body)};
  AddFormFields(TargetQuery(head.target), req.params);
  for (const auto& [name, value] : head.fields) req.headers.emplace(name, value);
  if (req.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) AddFormFields(req.body, req.params);
  return req;
}

// The route's answer, or 404 without one; 500 for a handler that throws.
RouteAnswer AnswerOf(const Connection& conn, std::string body) {
  RouteAnswer answer;
  if (!conn.Route()) {
    WritePlainError(answer, 404, RefusalText(404));
    return answer;
  }
  try {
    conn.Route()->handler(ToRouteRequest(conn, std::move(body)), answer);
  } catch (...) {
    // Nothing a handler throws may end the connection's thread, and with it the process.
    answer = RouteAnswer{};
    WritePlainError(answer, 500, RefusalText(500));
  }
  // A refusal without words of its own gets the server's.
  if (answer.status >= 400 && answer.body.empty() && !answer.stream)
    WritePlainError(answer, answer.status, RefusalText(answer.status));
  return answer;
}

// Writes the answer; false once the peer takes no more. A stream is sent until its source ends.
bool WriteAnswer(SocketHandle sock, const RouteAnswer& answer, const AnswerFraming& framing,
                 const ConnectionLimits& limits) {
  if (!SendAll(sock, AnswerHead(answer, framing), limits)) return false;
  if (framing.head_only) return true;
  if (!answer.stream) return SendAll(sock, answer.body, limits);
  while (true) {
    std::optional<std::string> piece;
    try {
      piece = answer.stream();
    } catch (...) {
      return false;  // a source that fails ends its stream without the last chunk, and the connection
    }
    if (!piece) break;
    if (!SendAll(sock, ChunkOf(*piece), limits)) return false;
  }
  return SendAll(sock, kLastChunk, limits);
}

// How serving one request ended for the connection.
enum class Next {
  kServeNext,  // the request was read to its end and the connection stays open
  kClose,      // the connection ends; everything the peer sent has been read
  kLinger,     // it ends, and the peer may still be sending
};

Next ServeRequest(SocketHandle sock, Connection& conn, RequestReader& reader, const ConnectionLimits& limits,
                  bool last) {
  const RequestHead& head = conn.Head();
  AnswerFraming framing{.head_only = head.method == "HEAD",
                        .close = false,
                        .keep_alive = std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout),
                        .max_requests = limits.max_requests_per_connection};
  auto refuse = [&](int status, std::string_view message) {
    RouteAnswer answer;
    WritePlainError(answer, status, message);
    framing.close = true;
    (void)WriteAnswer(sock, answer, framing, limits);  // a peer that cannot take it is gone
    return Next::kLinger;
  };
  // Refused before the body is read, and before a client waiting for "100 Continue" sends it.
  if (auto refusal = CheckRequest(conn)) return refuse(refusal->status, refusal->message);

  std::string body;
  const bool reads_body = ReadsBody(head);
  if (reads_body && head.framing != BodyFraming::kNone) {
    if (ExpectsContinue(head) && head.version == "HTTP/1.1" && !SendAll(sock, kContinue, limits)) return Next::kClose;
    const size_t limit = std::min(limits.max_body_bytes,
                                  conn.Route() ? conn.Route()->policy.max_body_bytes : RoutePolicy{}.max_body_bytes);
    const ReadOutcome read = reader.ReadBody(head, limit, body);
    if (!read.arrived) return read.refusal == 0 ? Next::kClose : refuse(read.refusal, RefusalText(read.refusal));
  }
  const bool body_left = !reads_body && head.framing != BodyFraming::kNone;

  RouteAnswer answer = AnswerOf(conn, std::move(body));
  AddPageProtection(answer);
  framing.close = body_left || last || !WantsPersistentConnection(head);
  if (!WriteAnswer(sock, answer, framing, limits)) return Next::kClose;
  if (body_left) return Next::kLinger;
  return framing.close ? Next::kClose : Next::kServeNext;
}

}  // namespace

void ServeConnection(SocketHandle sock, const RouteTable& routes, const ConnectionLimits& limits,
                     const ConnectionStop& stop) {
  Connection conn(LocalPortOf(sock));
  RequestReader reader(sock, limits, stop);
  Next next = Next::kClose;
  for (size_t served = 0; served < limits.max_requests_per_connection && !stop.stopping; ++served) {
    next = Next::kClose;
    if (!reader.HasBuffered() && WaitToRead(sock, Clock::now() + limits.idle_timeout, stop) != WaitEnd::kReadable)
      break;
    RequestHead head;
    const ReadOutcome read = reader.ReadHead(head);
    if (!read.arrived) {
      if (read.refusal != 0) {
        // A peer that cannot take it is gone.
        (void)SendAll(sock, PlainRefusal(read.refusal, RefusalText(read.refusal)), limits);
        next = Next::kLinger;
      }
      break;
    }
    conn.StartRequest(std::move(head));
    const std::string& target = conn.Head().target;
    const std::string path = target == "*" ? target : TargetPath(target);
    conn.SetRoute(path, routes.Find(path));
    next = ServeRequest(sock, conn, reader, limits, served + 1 == limits.max_requests_per_connection);
    if (next != Next::kServeNext) break;
  }
  // Bytes of a request that will not be answered: closing on them would reset the connection
  // before the peer has read the last answer.
  if (next == Next::kLinger || reader.HasBuffered()) {
    LingerBeforeClosing(sock);
  } else {
    ShutdownSending(sock);
  }
}

}  // namespace tidewell
