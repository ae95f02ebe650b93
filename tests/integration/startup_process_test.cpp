// The program as a process: modes, startup lines, the loopback listener and every fatal stop.

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/local_ip.h"
#include "support/tidewell_process.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
const std::string kLogHead = "APP: " + kStamp + R"( logger\.cpp:\d+: INFO: )";

void ExpectFatal(TidewellProcess& p, const std::string& literal_and_text) {
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 1);
  const std::string err = p.StderrText();
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + " " + literal_and_text + "\n"))) << "stderr: " << err;
}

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

TEST(Startup, PortTakenByAnotherProcessIsAFatalListenerStop) {
  const int port = FreePort();
  TidewellProcess first;
  first.WriteFile("config.yaml", SetupModeConfig(port));
  first.Start();
  ASSERT_TRUE(first.WaitListening(port, 5s));

  TidewellProcess second;
  second.WriteFile("config.yaml", SetupModeConfig(port));
  second.Start();
  ExpectFatal(second, "Web服务器启动失败:listen tcp 127\\.0\\.0\\.1:" + std::to_string(port) +
                          ": bind: Address already in use");
  EXPECT_TRUE(first.Running());
}

TEST(Startup, PortBeyondSixteenBitsIsAFatalListenerStopNotAnotherPort) {
  for (const char* port : {"70000", "99999999999"}) {
    TidewellProcess p;
    p.WriteFile("config.yaml", std::string("server:\n  port: ") + port + "\n");
    p.Start();
    ExpectFatal(p, std::string("Web服务器启动失败:listen tcp :") + port + ": invalid port");
  }
}

TEST(Startup, UnreadableConfigurationOrSettingsStopWithStatusOne) {
  struct Case {
    const char* file;
    const char* content;
    const char* expected;
  } cases[] = {
      {"config.yaml.enc", "", "加载配置失败:解密配置文件失败: 解密失败: 加密数据太短"},
      {"config.yaml.enc", "bm90IGEgY29uZmlndXJhdGlvbiBmaWxlIGF0IGFsbA==",
       "加载配置失败:解密配置文件失败: 解密失败: cipher: message authentication failed"},
      {"config.yaml", "server:\n  port: eighty\n", "加载配置失败:yaml-cpp: error at line 2, column 9: bad conversion"},
      {"deployment.yaml", "config_passphrase: short\n", "加载配置失败:.*deployment\\.yaml: 部署设置无效: .*"},
      {"deployment.yaml", "[broken\n", "加载配置失败:.*deployment\\.yaml: 部署设置格式错误: .*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TidewellProcess p;
    p.WriteFile(c.file, c.content);
    p.Start();
    ExpectFatal(p, c.expected);
    EXPECT_EQ(p.ReadFile("app.log"), "");  // fatal stops write nothing to the log
  }
}

TEST(Startup, LogFileThatCannotBeOpenedStopsBeforeAnythingElse) {
  TidewellProcess p;
  std::filesystem::create_directory(p.File("app.log"));
  p.Start();
  ExpectFatal(p, "无法创建日志文件:open app\\.log: Is a directory");
}

}  // namespace tidewell
