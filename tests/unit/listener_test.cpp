#include "http/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/request_guard.h"
#include "setup/setup_api.h"
#include "support/listening_server.h"
#include "support/raw_socket.h"
#include "support/slow_flood.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

TEST(IsLoopbackHostHeader, AcceptsOnlyLoopbackNamesWithOrWithoutAPort) {
  for (const char* ok : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:9090", "[::1]", "[::1]:8080"})
    EXPECT_TRUE(IsLoopbackHostHeader(ok)) << ok;
  for (const char* bad :
       {"", "evil.example", "evil.example:8080", "localhost.evil.example", "127.0.0.1.nip.io", "127.0.0.2", "::1",
        "[::1", "[::1]x", "[::2]:8080", "localhost:", "localhost:80a", "127.0.0.1:123456", "192.168.1.5:8080"})
    EXPECT_FALSE(IsLoopbackHostHeader(bad)) << bad;
}

TEST(CheckRequest, RefusesOtherSitesWrongMethodsAndLargeBodiesBeforeTheBody) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* origin;      // nullptr: not sent
    const char* fetch_site;  // nullptr: not sent
    std::optional<uint64_t> length;
    RoutePolicy policy;
    int status;  // 0: goes through
  };
  const RoutePolicy plain{};
  const Case cases[] = {
      {"own page's fetch", "GET", "/api/check", nullptr, "same-origin", {}, plain, 0},
      {"typed address", "GET", "/api/check", nullptr, "none", {}, plain, 0},
      {"no browser headers", "GET", "/api/switch-user", nullptr, nullptr, {}, plain, 0},
      {"own origin", "POST", "/api/setup/save", "http://127.0.0.1:8080", nullptr, {}, kSetupPostPolicy, 0},
      {"own origin by name",
       "POST",
       "/api/setup/save",
       "http://localhost:8080",
       "same-origin",
       {},
       kSetupPostPolicy,
       0},
      {"image from another site", "GET", "/api/switch-user", nullptr, "cross-site", {}, plain, 403},
      {"sibling site", "GET", "/api/check", nullptr, "Same-Site", {}, plain, 403},
      {"a fetch site nobody defined", "GET", "/api/check", nullptr, "same-origin-ish", {}, plain, 403},
      {"own origin, foreign fetch site", "POST", "/api/check", "http://127.0.0.1:8080", "cross-site", {}, plain, 403},
      {"foreign origin", "POST", "/api/check", "http://evil.example", nullptr, {}, plain, 403},
      {"own host, other port", "GET", "/api/check", "http://127.0.0.1:9999", nullptr, {}, plain, 403},
      {"opaque origin", "POST", "/api/setup/save", "null", nullptr, {}, kSetupPostPolicy, 403},
      {"page from another site may be opened", "GET", "/", nullptr, "cross-site", {}, plain, 0},
      {"put on a post route", "PUT", "/api/setup/save", nullptr, nullptr, {}, kSetupPostPolicy, 405},
      {"get on a post route", "GET", "/api/setup/test-backend", nullptr, nullptr, {}, kSetupPostPolicy, 405},
      {"setup body at the limit", "POST", "/api/setup/save", nullptr, nullptr, 65536, kSetupPostPolicy, 0},
      {"setup body over the limit", "POST", "/api/setup/save", nullptr, nullptr, 65537, kSetupPostPolicy, 413},
      {"body on a display route", "POST", "/api/check", nullptr, nullptr, 1000000, plain, 413},
      {"length beyond any integer", "POST", "/api/check", nullptr, nullptr, UINT64_MAX, plain, 413},
  };
  for (const Case& c : cases) {
    RequestHead head;
    head.method = c.method;
    head.target = c.path;
    head.version = "HTTP/1.1";
    head.host = "127.0.0.1:8080";
    if (c.origin) head.origin = c.origin;
    if (c.fetch_site) head.fetch_site = c.fetch_site;
    head.fields.emplace_back("Content-Type", "application/json");  // as the setup page posts
    if (c.length) {
      head.framing = BodyFraming::kLength;
      head.content_length = *c.length;
    }
    const RouteTable::Route route{nullptr, c.policy};
    Connection conn(8080);
    conn.StartRequest(head);
    conn.SetRoute(c.path, &route);
    auto refusal = CheckRequest(conn);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
  }
  for (const char* host : {"evil.example:8080", ""}) {
    RequestHead rebound;
    rebound.method = "GET";
    rebound.target = "/api/status";
    rebound.version = "HTTP/1.0";
    if (*host) rebound.host = host;
    Connection conn(8080);
    conn.StartRequest(rebound);
    conn.SetRoute("/api/status", nullptr);
    ASSERT_TRUE(CheckRequest(conn).has_value()) << host;
    EXPECT_EQ(CheckRequest(conn)->message, "禁止访问");
  }
}

// A form on another site's page posts text/plain or form fields, and an old browser sends no
// Origin with it: only a body declared JSON reaches a setup handler.
TEST(CheckRequest, SetupPostsTakeOnlyABodyDeclaredJson) {
  struct Case {
    const char* method;
    const char* content_type;  // nullptr: not sent
    RoutePolicy policy;
    int status;  // 0: goes through
  };
  const Case cases[] = {
      {"POST", "application/json", kSetupPostPolicy, 0},
      {"POST", "application/json; charset=utf-8", kSetupPostPolicy, 0},
      {"POST", "Application/JSON;charset=UTF-8", kSetupPostPolicy, 0},
      {"POST", "application/json ; charset=utf-8", kSetupPostPolicy, 0},
      {"POST", "text/plain", kSetupPostPolicy, 415},
      {"POST", "text/plain; charset=utf-8", kSetupPostPolicy, 415},
      {"POST", "text/plain; type=application/json", kSetupPostPolicy, 415},
      {"POST", "application/x-www-form-urlencoded", kSetupPostPolicy, 415},
      {"POST", "multipart/form-data; boundary=x", kSetupPostPolicy, 415},
      {"POST", "application/jsonp", kSetupPostPolicy, 415},
      {"POST", "application/json-patch+json", kSetupPostPolicy, 415},
      {"POST", nullptr, kSetupPostPolicy, 415},
      {"GET", "text/plain", kSetupPostPolicy, 405},
      {"POST", "text/plain", RoutePolicy{}, 0},
  };
  for (const Case& c : cases) {
    RequestHead head;
    head.method = c.method;
    head.target = "/api/setup/save";
    head.version = "HTTP/1.1";
    head.host = "127.0.0.1:8080";
    head.framing = BodyFraming::kLength;
    head.content_length = 2;
    if (c.content_type) head.fields.emplace_back("content-type", c.content_type);
    const RouteTable::Route route{nullptr, c.policy};
    Connection conn(8080);
    conn.StartRequest(head);
    conn.SetRoute("/api/setup/save", &route);
    const auto refusal = CheckRequest(conn);
    const std::string shown = std::string(c.method) + " " + (c.content_type ? c.content_type : "(no type)");
    ASSERT_EQ(refusal ? refusal->status : 0, c.status) << shown;
    if (c.status == 415) {
      EXPECT_EQ(refusal->message, "请求内容类型必须是 application/json") << shown;
    }
  }
}

namespace {

// The one route the listener tests need.
RouteTable StatusRoute() {
  RouteTable routes;
  routes.Handle("/api/status", [](const RouteRequest&, RouteAnswer& res) { res.SetContent("up\n", "text/plain"); });
  return routes;
}

const std::string kStatusRequest = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(Listener, AConnectionWhoseThreadCannotStartIsAnswered503AndServingGoesOn) {
  std::atomic<bool> threads_available{false};
  ListeningServer server(StatusRoute(), {}, [&](std::function<void()> task) -> std::optional<std::thread> {
    if (!threads_available) return std::nullopt;
    return StartThread(std::move(task));
  });
  const std::string refused = server.Exchange(kStatusRequest);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(refused.ends_with("服务繁忙\n")) << refused;

  threads_available = true;
  const std::string served = server.Exchange(kStatusRequest);
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200 ")) << served;
  EXPECT_TRUE(served.ends_with("up\n")) << served;
}

TEST(Listener, HeaderBlocksOverTheLimitsAreRefusedAndTheConnectionClosed) {
  ConnectionLimits limits;
  limits.max_header_lines = 20;
  limits.max_header_bytes = 2048;
  ListeningServer server(StatusRoute(), limits);

  std::string many_lines = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Each head breaks one limit only. This one has 41 field lines against 20 allowed but stays near
  // 390 bytes; the long one has two field lines but about 4000 bytes against 2048.
  for (int i = 0; i < 40; ++i) many_lines += "X-" + std::to_string(i) + ": 1\r\n";
  std::string long_line = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(4000, 'a') + "\r\n";
  for (const std::string& head : {many_lines, long_line}) {
    // More requests follow on the same connection: none of them is answered.
    const std::string reply = server.Exchange(head + "\r\n" + kStatusRequest + kStatusRequest);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << reply;
    // Searching from index 1 skips the first status line, so a hit would be a second answer.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("请求头过大\n")) << reply;
  }
  EXPECT_TRUE(server.Exchange(kStatusRequest).starts_with("HTTP/1.1 200 "));
}

TEST(Listener, ARequestThatDoesNotArriveInTimeIsCutOff) {
  ConnectionLimits limits;
  limits.request_read_timeout = 300ms;
  ListeningServer server(StatusRoute(), limits);
  // Headers without their closing blank line, then nothing: the server must give up.
  const std::string reply = server.Exchange("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
  EXPECT_TRUE(reply.ends_with("请求超时\n")) << reply;
  // A body shorter than announced is cut off the same way.
  const std::string short_body =
      server.Exchange("POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly a little");
  EXPECT_TRUE(short_body.starts_with("HTTP/1.1 408 ")) << short_body;
}

TEST(Listener, AFloodOfSlowConnectionsIsRefusedPastTheBoundWhileKeptAliveOnesAreServed) {
  ConnectionLimits limits;
  limits.max_connections = 20;
  // The panel's connection waits between its requests for as long as the flood takes.
  limits.idle_timeout = 60s;
  ListeningServer server(StatusRoute(), limits);
  const size_t idle_threads = ThreadsOf("self");

  // The panel's connection, kept alive after a whole request.
  const std::string keep_alive_request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int panel = ConnectLoopback(server.Port(), 5s);
  ASSERT_GE(panel, 0);
  ASSERT_TRUE(SendAll(panel, keep_alive_request));
  ASSERT_EQ(ReadOneAnswer(panel).status, 200);

  // Five times the bound of connections that send half a header line and then nothing. Those
  // past the bound are answered at once, long before any time-out would cut them.
  SlowFlood flood(server.Port(), 100);
  ASSERT_EQ(flood.Connected(), 100u);
  const size_t expected_refused = 100 - (limits.max_connections - 1);
  const std::vector<std::string> refusals = flood.CollectAnswers(expected_refused + 1, 1s);
  EXPECT_EQ(refusals.size(), expected_refused);
  for (const std::string& reply : refusals) {
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 ")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n服务繁忙\n")) << reply;
  }
  EXPECT_LE(ThreadsOf("self"), idle_threads + limits.max_connections);

  // The panel's connection is served during the flood.
  ASSERT_TRUE(SendAll(panel, keep_alive_request));
  const RawAnswer during = ReadOneAnswer(panel);
  EXPECT_EQ(during.status, 200);
  EXPECT_EQ(during.body, "up\n");
  ::close(panel);

  // Once the flood's connections are gone, so are their threads, and a new connection is served.
  flood.Close();
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOf("self") <= idle_threads; }, 5s)) << ThreadsOf("self") << " threads";
  EXPECT_TRUE(server.Exchange(kStatusRequest).starts_with("HTTP/1.1 200 "));
}

TEST(Listener, AClientWaitingToSendItsBodyIsRefusedFirstOrToldToGoOn) {
  RouteTable routes;
  routes.Handle(
      "/api/echo", [](const RouteRequest& req, RouteAnswer& res) { res.SetContent(req.body, "text/plain"); },
      RoutePolicy{16, false});
  ListeningServer server(std::move(routes));
  const std::string head = "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n";

  // Too large: the refusal comes instead of "100 Continue", before any of the body is sent.
  const int big = ConnectLoopback(server.Port(), 5s);
  ASSERT_GE(big, 0);
  ASSERT_TRUE(SendAll(big, head + "Content-Length: 1000\r\n\r\n"));
  const RawAnswer refused = ReadOneAnswer(big);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "请求体过大\n");
  ::close(big);

  // Within the limit: "100 Continue" first, and the answer once the body has come.
  const int small = ConnectLoopback(server.Port(), 5s);
  ASSERT_GE(small, 0);
  ASSERT_TRUE(SendAll(small, head + "Content-Length: 5\r\n\r\n"));
  char interim[64] = {};
  const ssize_t n = ::recv(small, interim, sizeof interim, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(interim, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(SendAll(small, "hello"));
  const RawAnswer echoed = ReadOneAnswer(small);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "hello");
  ::close(small);
}

TEST(Listener, AStreamIsSentInChunksAsItIsMadeAndEndsWhenTheServerStops) {
  std::atomic<int> pieces{0};
  RouteTable routes;
  routes.Handle("/api/events", [&pieces](const RouteRequest&, RouteAnswer& res) {
    res.SetStream("text/event-stream", [&pieces]() -> std::optional<std::string> {
      // Two pieces, then one every 50 ms for as long as the peer takes them.
      if (++pieces > 2) std::this_thread::sleep_for(50ms);
      return "data: " + std::to_string(pieces.load()) + "\n\n";
    });
  });
  auto server = std::make_unique<ListeningServer>(std::move(routes));
  const int fd = ConnectLoopback(server->Port(), 5s);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string got;
  char buf[4096];
  while (got.find("data: 2") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\n9\r\ndata: 1\n\n\r\n9\r\ndata: 2\n\n\r\n"), std::string::npos) << got;

  // Stopping the server ends the stream: the connection closes instead of waiting on its source.
  const auto stop_started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 2s);
  while (::recv(fd, buf, sizeof buf, 0) > 0) {}
  ::close(fd);
}

TEST(Listener, AHandlerThatThrowsIsAnswered500AndAStreamThatFailsEnds) {
  RouteTable routes;
  routes.Handle("/api/status", [](const RouteRequest&, RouteAnswer& res) { res.SetContent("up\n", "text/plain"); });
  routes.Handle("/api/broken", [](const RouteRequest& req, RouteAnswer&) {
    if (req.HasParam("int")) throw 42;
    throw std::runtime_error("broken");
  });
  routes.Handle("/api/broken-stream", [](const RouteRequest&, RouteAnswer& res) {
    res.SetStream("text/event-stream", [calls = 0]() mutable -> std::optional<std::string> {
      if (++calls > 1) throw std::runtime_error("broken");
      return std::string("data: 1\n\n");
    });
  });
  ListeningServer server(std::move(routes));

  // A stream whose source fails ends there: no last chunk, the connection closed.
  const std::string streamed = server.Exchange("GET /api/broken-stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(streamed.starts_with("HTTP/1.1 200 OK\r\n")) << streamed;
  EXPECT_TRUE(streamed.ends_with("\r\n\r\n9\r\ndata: 1\n\n\r\n")) << streamed;

  const int fd = ConnectLoopback(server.Port(), 5s);
  ASSERT_GE(fd, 0);
  for (const char* target : {"/api/broken", "/api/broken?int=1", "/api/status"}) {
    ASSERT_TRUE(SendAll(fd, std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const RawAnswer answer = ReadOneAnswer(fd);
    if (std::string_view(target) == "/api/status") {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "up\n");
    } else {
      EXPECT_EQ(answer.status, 500) << target;
      EXPECT_EQ(answer.body, "Internal Server Error\n") << target;
    }
  }
  ::close(fd);
}

namespace {

// A port nothing on 127.0.0.1 listens on just now.
int FreeLoopbackPort() {
  const RouteTable none;
  HttpServer probe(none);
  return probe.Bind("127.0.0.1", 0).value_or(0);
}

// Whether the peer has closed `fd` already: its end is there without waiting, after whatever
// it sent before it.
bool ClosedByPeer(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

}  // namespace

TEST(Listener, DroppingTheServingListenerClosesItsConnectionsJoinsAndFreesThePort) {
  const RouteTable routes = StatusRoute();
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  auto bound = BindListener(std::to_string(port), routes);
  ASSERT_TRUE(bound.has_value()) << bound.error().Message();
  std::optional<ServingListener> serving(std::move(*bound).Serve(nullptr));

  // One connection with half a request, one kept alive after its answer: both would wait for
  // their peers for seconds, so only the stop ends them at once. Connections are accepted in
  // the order they came, so the answer on the second shows that the first is being served.
  const int half = ConnectLoopback(port, 10s);
  ASSERT_GE(half, 0);
  ASSERT_TRUE(SendAll(half, "GET /api/status HTTP/1.1\r\nX-Slow: "));
  const int kept = ConnectLoopback(port, 10s);
  ASSERT_GE(kept, 0);
  ASSERT_TRUE(SendAll(kept, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_EQ(ReadOneAnswer(kept).status, 200);

  serving.reset();
  // By the time the drop returns every connection has been closed and the port let go.
  EXPECT_TRUE(ClosedByPeer(kept));
  EXPECT_TRUE(ClosedByPeer(half));
  EXPECT_LT(ConnectLoopback(port, 1s), 0);
  auto again = BindListener(std::to_string(port), routes);
  EXPECT_TRUE(again.has_value()) << again.error().Message();
  ::close(kept);
  ::close(half);
}

}  // namespace tidewell
