// Requests that could be read more than one way, sent over a real listener on one connection
// with a valid request right behind them: a broken one is answered 400 at once and the
// connection ends, so what follows is never taken for a request of its own.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/listener.h"
#include "support/listening_server.h"
#include "support/raw_socket.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

// A listener on an ephemeral loopback port: /api/status, /api/echo (answers the body it got,
// takes 1 KiB) and /smuggled, which nothing may ever reach.
class FramingServer {
 public:
  // Routes() runs while the object is still being built and returns handlers that hold this, so
  // the object has to stay where it is. The atomic counters already rule out copying and moving
  // it.
  FramingServer() : listening_(Routes(), Limits()) {}
  std::string Host() const { return "127.0.0.1:" + std::to_string(listening_.Port()); }

  struct Exchanged {
    std::string reply;  // all that came back until the server closed the connection
    // Lets a test tell a refusal given at once from one that came after waiting for more input.
    std::chrono::steady_clock::duration took;
  };
  // Sends the bytes as they are, on one connection, with nothing added or corrected, so a test can
  // send a request no proper client would produce. The wait for the reply is given five seconds.
  Exchanged Exchange(const std::string& bytes) const {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = listening_.Exchange(bytes, 5s);
    // The clock is read after the whole reply has come in, so the time includes the wait for the
    // server to close the connection.
    return {std::move(reply), std::chrono::steady_clock::now() - start};
  }

  // Atomic, because handlers may run on another thread than the test that reads the counts.
  std::atomic<int> echo_calls{0};
  std::atomic<int> smuggled_calls{0};

 private:
  RouteTable Routes() {
    RouteTable routes;
    routes.Handle("/api/status", [](const RouteRequest&, RouteAnswer& res) { res.SetContent("up\n", "text/plain"); });
    routes.Handle(
        "/api/echo",
        [this](const RouteRequest& req, RouteAnswer& res) {
          ++echo_calls;
          // Sends the body back as the server understood it, which shows how chunks were joined
          // and where the body was taken to end.
          res.SetContent(req.body, "text/plain");
        },
        RoutePolicy{1024, false});
    // A real route rather than an unknown path: if bytes from a body were ever taken for a
    // request, the counter would rise and an extra answer would appear.
    routes.Handle("/smuggled", [this](const RouteRequest&, RouteAnswer& res) {
      ++smuggled_calls;
      res.SetContent("smuggled\n", "text/plain");
    });
    return routes;
  }
  static ConnectionLimits Limits() {
    ConnectionLimits limits;
    // A connection left open after its last answer ends soon; the read time-out stays long, so
    // a refusal that waits for it shows.
    limits.idle_timeout = 300ms;
    return limits;
  }

  // Last, so the counters its routes update exist before it serves and after it stops.
  ListeningServer listening_;
};

// Keeps the order of arrival and one entry for each answer, so comparing the lists also checks how
// many answers came back.
std::vector<int> Statuses(const std::vector<RawAnswer>& answers) {
  std::vector<int> statuses;
  for (const RawAnswer& a : answers) statuses.push_back(a.status);
  return statuses;
}

// Chunk sizes are written in hexadecimal without a prefix. The buffer has ample room for the 16
// digits of a 64-bit size and the closing zero.
std::string Hex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

}  // namespace

// Sends each row's request with a valid status request right behind it, in one piece. The answers
// that come back show how the server divided the bytes: one answer means the connection ended with
// the row's request, two mean that both were read as intended.
TEST(ListenerFraming, EachRequestHasOneReadingOrIsRefusedAndEndsTheConnection) {
  FramingServer server;
  const std::string host = server.Host();
  const std::string status_request = "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // Each line in headers has to bring its own line ending; the \r\n added after them is the blank
  // line that closes the head. No length is added, so a row states its own, or none.
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /api/echo HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n" + body;
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // The data is five bytes whatever the size line says, so +5, 0x5 and a blank before 5 would all
  // fit if they were read loosely. They must be refused for their form, not for a wrong count.
  auto chunked_post = [&](const std::string& size_line) { return post(chunked, size_line + "\r\nhello\r\n0\r\n\r\n"); };

  struct Row {
    const char* name;
    std::string request;        // the status request follows it on the same connection
    // A single entry also means that the connection must end. {404, 200} is a path without a
    // route, which leaves the connection usable.
    std::vector<int> statuses;  // every answer that comes back
    // With nullptr the body is not compared; an empty string demands an empty body.
    const char* first_body = nullptr;
  };
  const std::vector<int> refused{400};
  const std::vector<int> both_answered{200, 200};
  // A request with `line` for its request line and the usual Host.
  auto with_line = [&](const std::string& line) { return line + "\r\nHost: " + host + "\r\n\r\n"; };
  // Like post, it expects complete lines in headers and adds the blank line; there is no body.
  auto get = [&](const std::string& headers) {
    return "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n";
  };
  const std::string gzip_chunked = "Transfer-Encoding: gzip, chunked\r\n";
  // A row tests one departure from a valid request. Rows with a NUL join std::string pieces, as a
  // plain literal would be cut at that byte. 800 in hexadecimal is 2048 bytes, twice what the echo
  // route takes, hence 413. A GET or DELETE carrying the smuggled request as its body gets its own
  // 200 and nothing more, since the connection closes with the body unread. In the valid rows,
  // chunks of 5 and 6 bytes join into "hello world", the sixth byte being the blank, and the size
  // A stands for ten.
  const Row rows[] = {
      // The request line: single spaces between three parts, nothing else.
      {"bare CR in the target", with_line("GET /x\rHost:evil.example HTTP/1.1"), refused},
      {"tab for a space", with_line("GET\t/api/status HTTP/1.1"), refused},
      {"NUL in the target", with_line(std::string("GET /api/sta") + '\0' + "tus HTTP/1.1"), refused},
      {"DEL in the target", with_line("GET /api/sta\x7ftus HTTP/1.1"), refused},
      {"byte above ASCII in the target", with_line("GET /api/st\xc3\xa4tus HTTP/1.1"), refused},
      {"two spaces after the method", with_line("GET  /api/status HTTP/1.1"), refused},
      {"two spaces before the version", with_line("GET /api/status  HTTP/1.1"), refused},
      {"leading space", with_line(" GET /api/status HTTP/1.1"), refused},
      {"trailing space", with_line("GET /api/status HTTP/1.1 "), refused},
      {"empty line before the request", "\r\n" + with_line("GET /api/status HTTP/1.1"), refused},
      {"request line ending in a bare LF", "GET /api/status HTTP/1.1\nHost: " + host + "\r\n\r\n", refused},
      {"no version", with_line("GET /api/status"), refused},
      {"version in small letters", with_line("GET /api/status http/1.1"), refused},
      {"version with two digits", with_line("GET /api/status HTTP/1.10"), refused},
      {"version 2.0", with_line("GET /api/status HTTP/2.0"), {505}},
      {"absolute form", with_line("GET http://" + host + "/api/status HTTP/1.1"), refused},
      {"authority form", with_line("CONNECT " + host + " HTTP/1.1"), refused},
      {"asterisk form with GET", with_line("GET * HTTP/1.1"), refused},
      {"fragment in the target", with_line("GET /api/status#top HTTP/1.1"), refused},
      {"broken percent-encoding", with_line("GET /api/%zztatus HTTP/1.1"), refused},
      {"percent-u encoding", with_line("GET /api/%u0073tatus HTTP/1.1"), refused},
      {"second question mark", with_line("GET /api/status?a=1?b=2 HTTP/1.1"), refused},
      {"encoded slash", with_line("GET /api%2Fstatus HTTP/1.1"), refused},
      {"backslash", with_line("GET /api\\status HTTP/1.1"), refused},
      {"dot segment", with_line("GET /api/./status HTTP/1.1"), refused},
      {"encoded dot-dot segment", with_line("GET /x/%2e%2E/api/status HTTP/1.1"), refused},
      {"encoded NUL", with_line("GET /api/status%00 HTTP/1.1"), refused},
      {"method nobody implements", with_line("BREW /api/status HTTP/1.1"), {501}},
      {"method in small letters", with_line("get /api/status HTTP/1.1"), {501}},
      {"TRACE", with_line("TRACE /api/status HTTP/1.1"), {501}},
      {"target past the line limit", with_line("GET /api/status?" + std::string(8200, 'a') + " HTTP/1.1"), {414}},
      {"target of 100,000 characters", with_line("GET /" + std::string(100'000, 'a') + " HTTP/1.1"), {414}},
      // Field lines: a token, a colon, a value of visible characters.
      {"line without a colon", post("X-Note hello\r\nContent-Length: 5\r\n", "hello"), refused},
      {"space before the colon", post("Content-Length : 5\r\n", "hello"), refused},
      {"tab before the colon", post("X-Note\t: a\r\nContent-Length: 5\r\n", "hello"), refused},
      {"empty name", post(": a\r\nContent-Length: 5\r\n", "hello"), refused},
      {"folded line", post("X-Note: a\r\n Content-Length: 5\r\n", "hello"), refused},
      {"blank before the first field", "GET /api/status HTTP/1.1\r\n Host: " + host + "\r\n\r\n", refused},
      {"line ending in a bare LF", post("Content-Length: 5\n", "hello"), refused},
      {"NUL in a value", get(std::string("X-Note: a") + '\0' + "b\r\n"), refused},
      {"bare CR in a value", get("X-Note: a\rContent-Length: 5\r\n"), refused},
      {"control character in a value", get("X-Note: a\x01z\r\n"), refused},
      {"no Host", "GET /api/status HTTP/1.1\r\n\r\n", refused},
      {"second Host in another case", post("host: " + host + "\r\nContent-Length: 5\r\n", "hello"), refused},
      {"two Origins", post("Origin: http://" + host + "\r\nOrigin: http://evil.example\r\n", ""), refused},
      {"empty Origin", get("Origin:\r\n"), refused},
      {"two Sec-Fetch-Site", get("Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n"), refused},
      {"empty Sec-Fetch-Site", get("Sec-Fetch-Site: \r\n"), refused},
      {"percent-encoded Origin", get("Origin: http%3A//" + host + "\r\n"), refused},
      {"two Content-Types", post("Content-Type: text/plain\r\nContent-Type: multipart/form-data\r\n", ""), refused},
      {"Transfer_Encoding", post("Transfer_Encoding: chunked\r\nContent-Length: 5\r\n", "hello"), refused},
      {"Content_Length", post("Content_Length: 5\r\n", "hello"), refused},
      {"Transfer--Encoding", post("Transfer--Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), refused},
      // The body's length: one reading or none.
      {"two different lengths", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), refused},
      {"the same length twice", post("Content-Length: 5\r\ncontent-length: 5\r\n", "hello"), refused},
      {"length with a sign", post("Content-Length: +5\r\n", "hello"), refused},
      {"length with letters after it", post("Content-Length: 5abc\r\n", "hello"), refused},
      {"percent-encoded length", post("Content-Length: %35\r\n", "hello"), refused},
      {"empty length", post("Content-Length: \r\n", "hello"), refused},
      {"length as a list", post("Content-Length: 5, 5\r\n", "hello"), refused},
      {"length beside chunked", post("Content-Length: 5\r\n" + chunked, "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"chunked in HTTP/1.0, kept alive",
       "POST /api/echo HTTP/1.0\r\nHost: " + host + "\r\nConnection: keep-alive\r\n" + chunked +
           "\r\n5\r\nhello\r\n0\r\n\r\n",
       refused},
      {"gzip, chunked", post(gzip_chunked, "5\r\nhello\r\n0\r\n\r\n"), {501}},
      {"chunked, then gzip", post("Transfer-Encoding: chunked, gzip\r\n", "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"gzip alone", post("Transfer-Encoding: gzip\r\n", "hello"), refused},
      {"chunked, chunked", post("Transfer-Encoding: chunked, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"chunked with an empty element", post("Transfer-Encoding: chunked,\r\n", "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"chunked with a parameter", post("Transfer-Encoding: chunked;q=1\r\n", "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"identity", post("Transfer-Encoding: identity\r\n", "hello"), refused},
      {"gzip content", post("Content-Encoding: gzip\r\nContent-Length: 5\r\n", "hello"), {415}},
      {"a content coding named like brotli", post("Content-Encoding: zebra\r\nContent-Length: 5\r\n", "hello"), {415}},
      {"chunked on two lines", post(chunked + chunked, "5\r\nhello\r\n0\r\n\r\n"), refused},
      {"negative chunk size", chunked_post("-1"), refused},
      {"chunk size with a sign", chunked_post("+5"), refused},
      {"chunk size with 0x", chunked_post("0x5"), refused},
      {"chunk size after a blank", chunked_post(" 5"), refused},
      {"empty chunk size", chunked_post(""), refused},
      {"seventeen hex digits", chunked_post("00000000000000005"), refused},
      {"chunk longer than its size", post(chunked, "5\r\nhello!\r\n0\r\n\r\n"), refused},
      {"trailer field", post(chunked, "5\r\nhello\r\n0\r\nX-Note: a\r\n\r\n"), refused},
      {"chunked body beyond the route's limit",
       post(chunked, "800\r\n" + std::string(2048, 'x') + "\r\n0\r\n\r\n"),
       {413}},
      // The library reads no body for these: it is never taken for the next request.
      {"GET whose body is a request",
       "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(smuggled.size()) +
           "\r\n\r\n" + smuggled,
       {200},
       "up\n"},
      {"GET whose chunked body is a request",
       "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n" + chunked + "\r\n" + Hex(smuggled.size()) + "\r\n" +
           smuggled + "\r\n0\r\n\r\n",
       {200},
       "up\n"},
      {"DELETE whose chunked body is a request",
       "DELETE /api/echo HTTP/1.1\r\nHost: " + host + "\r\n" + chunked + "\r\n" + Hex(smuggled.size()) + "\r\n" +
           smuggled + "\r\n0\r\n\r\n",
       {200},
       ""},
      // The valid forms still go through, and the request behind them too.
      {"a length", post("Content-Length: 5\r\n", "hello"), both_answered, "hello"},
      {"chunks with an extension", post(chunked, "5;note=x\r\nhello\r\n6 ;y\r\n world\r\n0\r\n\r\n"), both_answered,
       "hello world"},
      {"names and values in another case", post("content-length: 5\r\n", "hello"), both_answered, "hello"},
      {"chunked in another case, with blanks", post("TRANSFER-ENCODING:  Chunked \r\n", "A\r\n0123456789\r\n0\r\n\r\n"),
       both_answered, "0123456789"},
      {"a POST without a length has no body", post("", ""), both_answered, ""},
      {"identity content", post("Content-Encoding: identity\r\nContent-Length: 5\r\n", "hello"), both_answered,
       "hello"},
      {"UTF-8 in a value", post("X-Note: caf\xc3\xa9\r\nContent-Length: 5\r\n", "hello"), both_answered, "hello"},
      {"underscore in a name nobody reads", post("X_Note: a\r\nContent-Length: 5\r\n", "hello"), both_answered,
       "hello"},
      {"percent-encoded path", with_line("GET /api/%73tatus HTTP/1.1"), both_answered, "up\n"},
      {"HTTP/1.0 kept alive", "GET /api/status HTTP/1.0\r\nHost: " + host + "\r\nConnection: Keep-Alive\r\n\r\n",
       both_answered, "up\n"},
      {"asterisk form with OPTIONS", with_line("OPTIONS * HTTP/1.1"), {404, 200}},
      {"encoded UTF-8 and dots inside a segment", with_line("GET /%E6%B5%8B/..x/a.b?x=/../ HTTP/1.1"), {404, 200}},
  };
  // One server takes all the rows, but every exchange is a new connection, so the leftovers of one
  // row cannot reach the next.
  for (const Row& row : rows) {
    const auto exchanged = server.Exchange(row.request + status_request);
    const std::vector<RawAnswer> answers = SplitAnswers(exchanged.reply);
    // Compares the number and order of the answers along with their codes. On failure the raw
    // reply is printed, since the split into answers may itself be what went wrong.
    EXPECT_EQ(Statuses(answers), row.statuses) << row.name << "\n" << exchanged.reply;
    // A refusal that first waited for more input would run into the long read time-out and fail
    // here, even with the right status.
    EXPECT_LT(exchanged.took, 1s) << row.name;
    // Every row expects at least one answer, so an empty list has already failed above; this keeps
    // answers[0] from being read out of bounds.
    if (answers.empty()) continue;
    if (answers[0].status == 400) {
      EXPECT_EQ(answers[0].body, "400 Bad Request\n") << row.name;
    }
    // A refusal is never followed by an answer to what came after it.
    if (answers[0].status >= 400 && answers[0].status != 404) {
      EXPECT_EQ(answers.size(), 1u) << row.name;
    }
    if (row.first_body) {
      EXPECT_EQ(answers[0].body, row.first_body) << row.name;
    }
    // An answer after which the connection ends says so.
    if (row.statuses.size() == 1) {
      // The search text begins and ends with a line break, so it matches a whole header line and
      // not part of another. This holds for the 200 rows that end the connection as well as for
      // refusals.
      EXPECT_NE(answers[0].head.find("\r\nConnection: close\r\n"), std::string::npos) << row.name;
    }
  }
  // Checked once for all the rows: the count would show a smuggled request that was carried out
  // even if its answer never came back.
  EXPECT_EQ(server.smuggled_calls, 0);
}

// The counterpart to the refusals: well-formed requests of each supported method arrive at the
// handler exactly once, with the body intact. DELETE is tried both without and with a body.
TEST(ListenerFraming, EveryMethodReachesItsRouteOnceWithItsBody) {
  FramingServer server;
  const std::string host = server.Host();
  struct Row {
    const char* method;
    const char* body;
    const char* echoed;  // nullptr: no body in the answer (HEAD)
  };
  const Row rows[] = {
      {"GET", "", ""},          {"HEAD", "", nullptr},  {"OPTIONS", "", ""},   {"DELETE", "", ""},
      {"DELETE", "abc", "abc"}, {"POST", "abc", "abc"}, {"PUT", "abc", "abc"}, {"PATCH", "abc", "abc"},
  };
  for (const Row& row : rows) {
    // The server is shared by the rows, so the calls are counted as a difference.
    const int calls_before = server.echo_calls;
    // Asking for the close lets the exchange finish right after the answer instead of after the
    // idle pause.
    std::string request =
        std::string(row.method) + " /api/echo HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    // An empty body sends no length at all, rather than a length of zero.
    if (*row.body) request += "Content-Length: " + std::to_string(std::strlen(row.body)) + "\r\n";
    const std::vector<RawAnswer> answers = SplitAnswers(server.Exchange(request + "\r\n" + row.body).reply);
    // Stops the test on a mismatch, because answers[0] is read next.
    ASSERT_EQ(Statuses(answers), std::vector<int>{200}) << row.method << " " << row.body;
    if (row.echoed) {
      EXPECT_EQ(answers[0].body, row.echoed) << row.method;
    }
    // Catches a handler that is run twice for one request, and a HEAD answered without its
    // handler, neither of which the status would show.
    EXPECT_EQ(server.echo_calls - calls_before, 1) << row.method << " " << row.body;
  }
  // A path no route claims, without a "/" route to take it.
  const auto unclaimed = SplitAnswers(
      server
          .Exchange("POST /nowhere HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi")
          .reply);
  // The request has a body that no handler takes, and still gets one complete answer.
  ASSERT_EQ(Statuses(unclaimed), std::vector<int>{404});
  EXPECT_EQ(unclaimed[0].body, "404 page not found\n");
}

}  // namespace tidewell
