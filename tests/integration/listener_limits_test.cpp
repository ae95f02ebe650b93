// The running program's listener against what a hostile page or client sends: huge bodies
// refused before they are read, header floods, wrong methods, and many clients at once. The
// program runs in setup mode; nothing here needs a database.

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
#include "support/tidewell_process.h"

using namespace std::chrono_literals;

namespace {

// A kB figure of /proc/<pid>/status ("VmRSS", "VmHWM").
long procStatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

int connectTo(int port) { return ConnectLoopback(port, 30s); }

// Sends `head` and then up to `bodyBytes` of filler as fast as the server takes it, while
// reading the answer; returns the answer once the server closes the connection.
std::string sendAndRead(int port, const std::string& head, size_t bodyBytes) {
  int fd = connectTo(port);
  if (fd < 0) return "connect failed";
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (size_t sent = 0; sent < head.size() && !stop;) {
      ssize_t n = ::send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    const std::string chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent < bodyBytes && !stop;) {
      ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), bodyBytes - sent), MSG_NOSIGNAL);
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

std::string firstLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class ListenerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    p.writeFile("config.yaml", "server:\n  port: " + std::to_string(port) + "\n");
    p.setEnv("TIDEWELL_BROWSER", "1");
    p.start();
    ASSERT_TRUE(p.waitListening(port, 10s)) << p.stderrText();
  }

  std::string post(const std::string& path, const std::string& extraHeaders, size_t bodyBytes) {
    return sendAndRead(port,
                       "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(bodyBytes) +
                           "\r\n" + extraHeaders + "\r\n",
                       bodyBytes);
  }

  TidewellProcess p;
  int port = 0;
};

}  // namespace

TEST_F(ListenerLimits, HugeBodiesAndHeaderFloodsAreRefusedWithoutBeingHeld) {
  const long idleKb = procStatusKb(p.pid(), "VmRSS");
  ASSERT_GT(idleKb, 0);
  const size_t big = 64u << 20;

  const std::string foreign = post("/api/setup/save", "Origin: http://evil.example\r\n", big);
  EXPECT_EQ(firstLine(foreign), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(foreign.ends_with("\r\n\r\n禁止访问\n")) << foreign.substr(0, 300);

  const std::string own = post("/api/setup/save", "", big);
  EXPECT_EQ(firstLine(own), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(own.ends_with("\r\n\r\n请求体过大\n")) << own.substr(0, 300);

  // A body with no announced length is stopped once it passes the route's limit.
  const std::string chunked = sendAndRead(
      port, "POST /api/setup/test-external HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n",
      big);
  EXPECT_EQ(firstLine(chunked), "HTTP/1.1 413 Payload Too Large");

  // Ten at once.
  std::vector<std::future<std::string>> parallel;
  for (int i = 0; i < 10; ++i)
    parallel.push_back(std::async(std::launch::async, [&] { return post("/api/setup/save", "", big); }));
  for (auto& f : parallel) EXPECT_EQ(firstLine(f.get()), "HTTP/1.1 413 Payload Too Large");

  // A million header lines.
  std::string flood = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 1'000'000; ++i) flood += "X-a: b\r\n";
  std::string floodReply = sendAndRead(port, flood, 0);
  EXPECT_EQ(firstLine(floodReply), "HTTP/1.1 431 Request Header Fields Too Large");

  const long peakKb = procStatusKb(p.pid(), "VmHWM");
  EXPECT_LT(peakKb - idleKb, 100 * 1024) << "idle " << idleKb << " kB, peak " << peakKb << " kB";
  EXPECT_TRUE(p.running());
  EXPECT_EQ(firstLine(sendAndRead(port, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 0)),
            "HTTP/1.1 200 OK");
}

TEST_F(ListenerLimits, SetupPostRoutesAnswer405ToEveryOtherMethod) {
  for (const char* route : {"/api/setup/save", "/api/setup/test-external", "/api/setup/test-backend"}) {
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
      for (const char* body : {"", "Content-Length: 2\r\n\r\n{}"}) {
        std::string request = std::string(method) + " " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        request += *body ? body : "\r\n";
        const std::string reply = sendAndRead(port, request, 0);
        EXPECT_EQ(firstLine(reply), "HTTP/1.1 405 Method Not Allowed") << method << " " << route << " " << body;
        EXPECT_TRUE(reply.ends_with("Method not allowed\n")) << reply;
      }
    }
  }
}

TEST_F(ListenerLimits, TwoHundredClientsAtOnceAreAllAnswered) {
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) fds.push_back(connectTo(port));
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  int answered = 0;
  for (int fd : fds) {
    char buf[64] = {};
    if (::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string(buf).starts_with("HTTP/1.1 200 OK")) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, 200);
}
