// The running program's listener against what a hostile page or client sends: huge bodies
// refused before they are read, header floods, wrong methods, and a flood of connections past
// the bound. The program runs in setup mode; nothing here needs a database.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_socket.h"
#include "support/slow_flood.h"
#include "support/thread_count.h"
#include "support/tidewell_process.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

// A kB figure of /proc/<pid>/status ("VmRSS", "VmHWM").
long ProcStatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

int ConnectTo(int port) { return ConnectLoopback(port, 30s); }

// Sends `head` and then up to `body_bytes` of filler as fast as the server takes it, while
// reading the answer; returns the answer once the server closes the connection.
std::string SendAndRead(int port, const std::string& head, size_t body_bytes) {
  int fd = ConnectTo(port);
  if (fd < 0) return "connect failed";
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (size_t sent = 0; sent < head.size() && !stop;) {
      ssize_t n = ::send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    const std::string chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent < body_bytes && !stop;) {
      ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), body_bytes - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });
  std::string reply = ReadUntilClosed(fd);
  stop = true;
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return reply;
}

std::string FirstLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class ListenerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    p_.WriteFile("config.yaml", "server:\n  port: " + std::to_string(port_) + "\n");
    p_.SetEnv("TIDEWELL_BROWSER", "1");
    p_.Start();
    ASSERT_TRUE(p_.WaitListening(port_, 10s)) << p_.StderrText();
  }

  std::string Post(const std::string& path, const std::string& extra_headers, size_t body_bytes) {
    return SendAndRead(port_,
                       "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_bytes) +
                           "\r\n" + extra_headers + "\r\n",
                       body_bytes);
  }

  TidewellProcess p_;
  int port_ = 0;
};

}  // namespace

TEST_F(ListenerLimits, HugeBodiesAndHeaderFloodsAreRefusedWithoutBeingHeld) {
  const long idle_kb = ProcStatusKb(p_.Pid(), "VmRSS");
  ASSERT_GT(idle_kb, 0);
  const size_t big = 64u << 20;

  const std::string foreign = Post("/api/setup/save", "Origin: http://evil.example\r\n", big);
  EXPECT_EQ(FirstLine(foreign), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(foreign.ends_with("\r\n\r\n禁止访问\n")) << foreign.substr(0, 300);

  const std::string own = Post("/api/setup/save", "", big);
  EXPECT_EQ(FirstLine(own), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(own.ends_with("\r\n\r\n请求体过大\n")) << own.substr(0, 300);

  // A body with no announced length is stopped once it passes the route's limit.
  const std::string chunked =
      SendAndRead(port_,
                  "POST /api/setup/test-external HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n10000\r\n",
                  big);
  EXPECT_EQ(FirstLine(chunked), "HTTP/1.1 413 Payload Too Large");

  // Ten at once.
  std::vector<std::future<std::string>> parallel;
  for (int i = 0; i < 10; ++i)
    parallel.push_back(std::async(std::launch::async, [&] { return Post("/api/setup/save", "", big); }));
  for (auto& f : parallel) EXPECT_EQ(FirstLine(f.get()), "HTTP/1.1 413 Payload Too Large");

  // A million header lines.
  std::string flood = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 1'000'000; ++i) flood += "X-a: b\r\n";
  std::string flood_reply = SendAndRead(port_, flood, 0);
  EXPECT_EQ(FirstLine(flood_reply), "HTTP/1.1 431 Request Header Fields Too Large");

  const long peak_kb = ProcStatusKb(p_.Pid(), "VmHWM");
  EXPECT_LT(peak_kb - idle_kb, 100 * 1024) << "idle " << idle_kb << " kB, peak " << peak_kb << " kB";
  EXPECT_TRUE(p_.Running());
  EXPECT_EQ(
      FirstLine(SendAndRead(port_, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 0)),
      "HTTP/1.1 200 OK");
}

TEST_F(ListenerLimits, SetupPostRoutesAnswer405ToEveryOtherMethod) {
  for (const char* route : {"/api/setup/save", "/api/setup/test-external", "/api/setup/test-backend"}) {
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
      for (const char* body : {"", "Content-Length: 2\r\n\r\n{}"}) {
        std::string request =
            std::string(method) + " " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        request += *body ? body : "\r\n";
        const std::string reply = SendAndRead(port_, request, 0);
        EXPECT_EQ(FirstLine(reply), "HTTP/1.1 405 Method Not Allowed") << method << " " << route << " " << body;
        EXPECT_TRUE(reply.ends_with("Method not allowed\n")) << reply;
      }
    }
  }
}

TEST_F(ListenerLimits, ClientsPastTheBoundAreRefusedAtOnceAndThreadsStayWithinIt) {
  constexpr size_t kBound = 100;  // the listener's, over both addresses
  const size_t idle_threads = ThreadsOf(std::to_string(p_.Pid()));
  const long idle_kb = ProcStatusKb(p_.Pid(), "VmRSS");
  const std::string keep_alive_request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int panel = ConnectTo(port_);
  ASSERT_GE(panel, 0);
  ASSERT_TRUE(SendAll(panel, keep_alive_request));
  ASSERT_EQ(ReadOneAnswer(panel).status, 200);

  {
    SlowFlood flood(port_, 3 * kBound);
    ASSERT_EQ(flood.Connected(), 3 * kBound);
    // The panel holds one slot; the program's own page may hold a few more.
    const std::vector<std::string> refusals = flood.CollectAnswers(3 * kBound, 1s);
    EXPECT_GE(refusals.size(), 2 * kBound + 1);
    EXPECT_LE(refusals.size(), 2 * kBound + 5);
    for (const std::string& reply : refusals) EXPECT_EQ(FirstLine(reply), "HTTP/1.1 503 Service Unavailable");
    EXPECT_LE(ThreadsOf(std::to_string(p_.Pid())), idle_threads + kBound);

    // The panel's connection is answered during the flood.
    ASSERT_TRUE(SendAll(panel, keep_alive_request));
    EXPECT_EQ(ReadOneAnswer(panel).status, 200);
  }
  ::close(panel);

  // The flood's threads end with its connections; a new client is answered.
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOf(std::to_string(p_.Pid())) <= idle_threads; }, 5s))
      << ThreadsOf(std::to_string(p_.Pid())) << " threads";
  EXPECT_EQ(
      FirstLine(SendAndRead(port_, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 0)),
      "HTTP/1.1 200 OK");
  EXPECT_LT(ProcStatusKb(p_.Pid(), "VmRSS") - idle_kb, 10 * 1024);
}

}  // namespace tidewell
