// The program as a process: modes, startup lines, the loopback listener, one running copy per
// folder and every fatal stop.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/local_ip.h"
#include "support/tidewell_process.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
const std::string kLogHead = "APP: " + kStamp + R"( logger\.cpp:\d+: INFO: )";
const std::string kErrorHead = "APP: " + kStamp + R"( logger\.cpp:\d+: ERROR: )";

void ExpectFatal(TidewellProcess& p, const std::string& literal_and_text) {
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 1);
  const std::string err = p.StderrText();
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + " " + literal_and_text + "\n"))) << "stderr: " << err;
}

// A stop at start that could write its log: the reason is its one line, the literal and the
// text as two operands, and nothing claimed the program was up.
void ExpectFatalLogged(TidewellProcess& p, const std::string& literal, const std::string& text) {
  ExpectFatal(p, literal + text);
  EXPECT_TRUE(std::regex_match(p.ReadFile("app.log"), std::regex(kErrorHead + literal + " " + text + "\n")))
      << p.ReadFile("app.log");
}

// Another start of the program `first` runs, from its folder and with its environment, as the
// icon's second double-click would be. Killed if it still runs at the end.
class SameFolderStart {
 public:
  explicit SameFolderStart(const TidewellProcess& first) {
    const std::string exe = first.File("tidewell");
    std::vector<std::string> env = {"PATH=" + first.File("bin") + ":/usr/local/bin:/usr/bin:/bin",
                                    "HOME=" + first.Dir(), "XDG_CONFIG_HOME=" + first.File("xdg"), "TZ=UTC"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, first.Dir().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, first.File("second-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SameFolderStart() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SameFolderStart(const SameFolderStart&) = delete;
  SameFolderStart& operator=(const SameFolderStart&) = delete;

  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    if (!status_ && pid_ > 0) status_ = WaitForExit(pid_, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool Answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  auto r = client.Get("/nothing-here");
  return r && r->status == 404;
}

// A listening socket of this test on 127.0.0.1:port, closed with the object.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool Listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

}  // namespace

TEST(Startup, WithoutConfigurationServesSetupModeOnLoopback8080Only) {
  TidewellProcess p;
  p.WriteFile("deployment.yaml", TestDeploymentYaml());
  p.Start();
  ASSERT_TRUE(p.WaitListening(8080, 5s)) << p.StderrText();

  httplib::Client v4("127.0.0.1", 8080);
  auto r = v4.Get("/nothing-here");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found\n");

  httplib::Client v6("::1", 8080);
  if (auto r6 = v6.Get("/nothing-here")) {
    EXPECT_EQ(r6->status, 404);
  }

  // Another host name in the request is refused, whatever the path.
  auto rebound = v4.Get("/", {{"Host", "attacker.example:8080"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body, "禁止访问\n");
  EXPECT_EQ(rebound->get_header_value("X-Content-Type-Options"), "nosniff");

  const std::string lan = GetLocalIPv4();
  if (lan != "127.0.0.1") {
    httplib::Client outside(lan, 8080);
    outside.set_connection_timeout(1);
    EXPECT_FALSE(outside.Get("/")) << "reachable on " << lan;
  }

  // Without a display the pages go to the browser, which the test records.
  ASSERT_TRUE(p.WaitForLog("浏览器访问地址:", 5s));
  EXPECT_TRUE(std::regex_match(
      p.ReadFile("app.log"),
      std::regex(kLogHead + "⚙️ 首次运行，内置窗口将打开配置向导: http://127\\.0\\.0\\.1:8080\n" + kLogHead +
                 "Web 服务监听: :8080\n" + kLogHead + "WebView2 不可用，改用系统浏览器: 未检测到图形桌面环境.*\n" +
                 kLogHead + "浏览器访问地址: http://127\\.0\\.0\\.1:8080\n")))
      << p.ReadFile("app.log");
  EXPECT_FALSE(std::filesystem::exists(p.File("config.yaml.enc")));
}

TEST(Startup, ConfiguredPortAndBrowserVariableShowInTheStartupLines) {
  const int port = FreePort();
  TidewellProcess p;
  p.WriteFile("config.yaml", SetupModeConfig(port));
  p.WriteFile("app.log", "earlier line\n");
  p.SetEnv("TIDEWELL_BROWSER", "0");
  p.Start();
  ASSERT_TRUE(p.WaitListening(port, 5s)) << p.StderrText();
  const std::string port_text = std::to_string(port);
  ASSERT_TRUE(p.WaitForLog("浏览器访问地址:", 5s));
  EXPECT_TRUE(std::regex_match(
      p.ReadFile("app.log"),
      std::regex("earlier line\n" + kLogHead +
                 "⚙️ 首次运行，内置窗口将打开配置向导: http://127\\.0\\.0\\.1:" + port_text + "\n" + kLogHead +
                 "Web 服务监听: :" + port_text + "\n" + kLogHead + "已启用 TIDEWELL_BROWSER=1，使用外部浏览器\n" +
                 kLogHead + "WebView2 不可用，改用系统浏览器: 已设置 TIDEWELL_BROWSER=1\n" + kLogHead +
                 "浏览器访问地址: http://127\\.0\\.0\\.1:" + port_text + "\n")))
      << p.ReadFile("app.log");
}

TEST(Startup, PortTakenByAnotherProgramStopsBeforeClaimingToListen) {
  const int port = FreePort();
  PortHolder holder(port);
  ASSERT_TRUE(holder.Listening());
  TidewellProcess p;
  p.WriteFile("config.yaml", SetupModeConfig(port));
  p.Start();
  ExpectFatalLogged(
      p, "Web服务器启动失败:", "listen tcp 127\\.0\\.0\\.1:" + std::to_string(port) + ": bind: Address already in use");
}

TEST(Startup, PortBeyondSixteenBitsIsAFatalListenerStopNotAnotherPort) {
  for (const char* port : {"70000", "99999999999"}) {
    TidewellProcess p;
    p.WriteFile("config.yaml", std::string("server:\n  port: ") + port + "\n");
    p.Start();
    ExpectFatalLogged(p, "Web服务器启动失败:", std::string("listen tcp :") + port + ": invalid port");
  }
}

TEST(Startup, SecondStartInTheSameFolderEndsQuietlyAndTheFirstKeepsServing) {
  const int port = FreePort();
  TidewellProcess first;
  first.WriteFile("config.yaml", SetupModeConfig(port));
  first.Start();
  ASSERT_TRUE(first.WaitListening(port, 5s)) << first.StderrText();
  ASSERT_TRUE(first.WaitForLog("浏览器访问地址:", 5s));

  {
    SameFolderStart second(first);
    const auto status = second.WaitExit(5s);
    ASSERT_TRUE(status.has_value()) << "the second start still runs";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(first.ReadFile("second-stderr.txt"), "");
  }
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(Answers(port));
  // Without a display there is no window to bring forward: one line says why the start ended,
  // and none claims a second listener.
  const std::string log = first.ReadFile("app.log");
  EXPECT_EQ(CountOf(log, "Tidewell 已在运行（同一文件夹的程序），本次启动退出\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "Web 服务监听:"), 1) << log;
  EXPECT_EQ(CountOf(log, "浏览器访问地址:"), 1) << log;

  // Another installation, in its own folder on its own port, starts as if alone.
  const int other_port = FreePort();
  TidewellProcess other;
  other.WriteFile("config.yaml", SetupModeConfig(other_port));
  other.Start();
  EXPECT_TRUE(other.WaitListening(other_port, 5s)) << other.StderrText();
  EXPECT_TRUE(first.Running());
}

TEST(Startup, FolderIsFreeAgainOnceItsProgramIsKilled) {
  const int port = FreePort();
  TidewellProcess first;
  first.WriteFile("config.yaml", SetupModeConfig(port));
  first.Start();
  ASSERT_TRUE(first.WaitListening(port, 5s)) << first.StderrText();
  ::kill(first.Pid(), SIGKILL);
  ASSERT_TRUE(first.WaitExit(5s).has_value());

  // Nothing a crash leaves behind (the lock file stays) keeps the next start from running.
  SameFolderStart next(first);
  EXPECT_FALSE(next.WaitExit(1s).has_value()) << first.ReadFile("second-stderr.txt");
  EXPECT_TRUE(first.WaitListening(port, 5s));
  EXPECT_TRUE(Answers(port));
}

TEST(Startup, UnreadableConfigurationOrSettingsStopWithStatusOne) {
  struct Case {
    const char* file;
    const char* content;
    const char* expected;
  } cases[] = {
      {"config.yaml.enc", "", "解密配置文件失败: 解密失败: 加密数据太短"},
      {"config.yaml.enc", "bm90IGEgY29uZmlndXJhdGlvbiBmaWxlIGF0IGFsbA==",
       "解密配置文件失败: 解密失败: 数据校验未通过（密钥不符或文件已被改动）"},
      {"config.yaml", "server:\n  port: eighty\n", "yaml-cpp: error at line 2, column 9: bad conversion"},
      {"deployment.yaml", "config_passphrase: short\n", ".*deployment\\.yaml: 部署设置无效: .*"},
      {"deployment.yaml", "[broken\n", ".*deployment\\.yaml: 部署设置格式错误: .*"},
      // The login would carry the store's password in clear across the network.
      {"deployment.yaml", "backend_base_url: http://backoffice.example/\n",
       ".*deployment\\.yaml: 部署设置无效: backend_base_url 必须是 https:// 地址（只有本机地址可用 http://）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TidewellProcess p;
    p.WriteFile(c.file, c.content);
    p.Start();
    ExpectFatalLogged(p, "加载配置失败:", c.expected);
  }
}

TEST(Startup, LogFileThatCannotBeOpenedStopsBeforeAnythingElse) {
  TidewellProcess p;
  // A directory of that name cannot be opened for writing. With no configuration present the
  // program would otherwise go on into setup mode.
  std::filesystem::create_directory(p.File("app.log"));
  p.Start();
  ExpectFatal(p, "无法创建日志文件:open app\\.log: Is a directory");
}

}  // namespace tidewell
