// The running program in normal mode against the sandbox databases and a fake back office:
// the display routes byte for byte, the gate, and a failed start.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"
#include "support/normal_mode_files.h"
#include "support/tidewell_process.h"

using namespace std::chrono_literals;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TIDEWELL_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A back office that accepts the account "store-7"/"s3cret" and serves the fixture profile to
// a session holding its cookie.
void serveBackoffice(FakeBackoffice& backoffice) {
  const std::string profile = fixture("profile_reply.json");
  backoffice.SetHandler([profile](const FakeBackoffice::Request& r) {
    FakeBackoffice::Reply reply;
    if (r.path == "//api/auth/login.php" || r.path == "/api/auth/login.php") {
      if (r.body == "password=s3cret&username=store-7") {
        reply.body = R"({"success":true,"message":"ok"})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=demo-session; Path=/"}};
      } else {
        reply.body = R"({"success":false,"message":"账号或密码错误"})";
      }
      return reply;
    }
    if (r.path.ends_with("/api/member/profile_stats.php")) {
      if (r.header("Cookie").find("PHPSESSID=demo-session") == std::string::npos) {
        reply.body = R"({"success":false,"message":"未登录"})";
        return reply;
      }
      reply.body = profile;
      return reply;
    }
    reply.status = 404;
    reply.body = "not found";
    return reply;
  });
}

class AppRoutes : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers("(501, '张三', '110101199001011234', '13800000001', 'store-7', 56.50, 10),"
                "(502, '李四', '110101199202022345', '13800000002', 'store-7', NULL, 0),"
                "(503, '王五', '110101199303033456', '13800000003', 'other-store', 1.00, 0)");
    serveBackoffice(backoffice);
    port = FreePort();
  }

  std::string normalConfig(const DatabaseConfig& billing) const {
    return NormalModeConfig(billing, backoffice.BaseURL(), "store-7", "s3cret", port) +
           "monitoring:\n  check_interval: 1\n";
  }

  void startNormal(TidewellProcess& p) {
    p.writeFile("deployment.yaml", SandboxDeploymentYaml(backoffice.BaseURL()));
    p.writeFile("config.yaml", normalConfig(SandboxBillingDatabase()));
    p.setEnv("TIDEWELL_BROWSER", "1");
    p.start();
    ASSERT_TRUE(p.waitListening(port, 10s)) << p.stderrText();
  }

  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c.Get(path);
  }

  static std::string answer7(const std::string& verb, const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"" + verb + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" +
           std::to_string(total) + "}}\n";
  }

  FakeBackoffice backoffice;
  int port = 0;
};

}  // namespace

TEST_F(AppRoutes, DisplayRoutesAnswerByteForByteAgainstRealServers) {
  TidewellProcess p;
  startNormal(p);
  const std::string stamp = R"(APP: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger\.cpp:\d+: INFO: )";
  const std::string P = std::to_string(port);
  EXPECT_TRUE(std::regex_match(p.readFile("app.log"),
                               std::regex(stamp + "🚀 Tidewell启动成功！内置窗口: http://127\\.0\\.0\\.1:" + P + "\n" + stamp +
                                          "🔄 正在监控刷卡记录\\.\\.\\.\n" + stamp + "Web 服务监听: :" + P + "\n" + stamp +
                                          "已启用 TIDEWELL_BROWSER=1，使用外部浏览器\n(.|\n)*")))
      << p.readFile("app.log");

  auto status = get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_match(status->body, std::regex(R"(\{"message":"系统运行正常","success":true,"time":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"\}
)")))
      << status->body;
  httplib::Client c("127.0.0.1", port);
  auto posted = c.Post("/api/status", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);

  auto check = get("/api/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(check->body,
            "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
            "\"total\":0}}\n");
  auto none = get("/api/profile");
  EXPECT_EQ(none->body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");

  insertRow("110101199001011234", "张三", nullptr);
  insertRow("110101199202022345", "李四", "");
  EXPECT_EQ(get("/api/check")->body, answer7("已加载 ", "李四", 2, 2));
  auto profile = get("/api/profile");
  EXPECT_EQ(profile->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(profile->body, "{\"profile\":" + fixture("profile_output.json") + ",\"success\":true}\n");
  EXPECT_EQ(get("/api/check")->body, check->body);  // the same holder: waiting, no fetch

  auto switched = get("/api/switch-user?direction=prev");
  EXPECT_EQ(switched->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(switched->body, answer7("已切换到 ", "张三", 1, 2));
  EXPECT_EQ(get("/api/switch-user?direction=sideways")->body, "{\"message\":\"无效的方向参数\",\"success\":false}\n");

  // The shown customer sits down: dropped; 李四 still waits and is taken up.
  SandboxExec(SandboxBillingDatabase(), "UPDATE t_sys_online_user SET client_name = 'PC-07' WHERE real_name = '张三'");
  EXPECT_EQ(get("/api/check")->body, answer7("已加载 ", "李四", 1, 1));
  // A non-member of this store waits alone once 李四 has left.
  SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user WHERE real_name = '李四'");
  insertRow("110101199303033456", "王五", nullptr);
  EXPECT_EQ(get("/api/check")->body, "{\"hasProfile\":false,\"message\":\"未找到会员信息: 王五\",\"success\":true}\n");

  for (const char* path : {"/favicon.ico", "/api/check/", "/api"}) {
    auto r = get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found\n");
  }
  auto index = get("/");
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  auto chart = get("/assets/chart.min.js");
  EXPECT_EQ(chart->status, 200);
  EXPECT_NE(chart->body.find("3.9.1"), std::string::npos);

  // Every request reached the back office as a login and a fetch with the session cookie.
  for (const auto& r : backoffice.Requests()) EXPECT_EQ(r.body.find("s3cret") == std::string::npos, r.path != "//api/auth/login.php");
  EXPECT_EQ(p.readFile("app.log").find("s3cret"), std::string::npos);
}

TEST_F(AppRoutes, BillingDatabaseDownAtStartIsAFatalStop) {
  TidewellProcess p;
  DatabaseConfig down = SandboxBillingDatabase();
  down.Port = ClosedPort();
  p.writeFile("deployment.yaml", SandboxDeploymentYaml(backoffice.BaseURL()));
  p.writeFile("config.yaml", normalConfig(down));
  p.start();
  auto status = p.waitExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(std::regex_match(p.stderrText(),
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 启动失败:计费库不可用: Can't connect to server on '127\.0\.0\.1' \(\d+\)
)")))
      << p.stderrText();
}

TEST_F(AppRoutes, RequestsFromAnotherSitesPageChangeNothing) {
  TidewellProcess p;
  startNormal(p);
  insertRow("110101199001011234", "张三", nullptr);
  insertRow("110101199202022345", "李四", "");
  // The first check is a rotation: the second in line.
  EXPECT_EQ(get("/api/check")->body, answer7("已加载 ", "李四", 2, 2));
  const std::string shown = get("/api/profile")->body;
  const size_t backofficeRequests = backoffice.Requests().size();

  // What an <img>, a link or a form on another site makes the staff's browser send.
  const httplib::Headers foreign[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}},
  };
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  for (const auto& headers : foreign) {
    for (const char* path : {"/api/switch-user?direction=next", "/api/check", "/api/profile"}) {
      auto viaGet = c.Get(path, headers);
      ASSERT_TRUE(viaGet);
      EXPECT_EQ(viaGet->status, 403) << path;
      EXPECT_EQ(viaGet->body, "禁止访问\n");
      auto viaPost = c.Post(path, headers, "direction=next", "application/x-www-form-urlencoded");
      ASSERT_TRUE(viaPost);
      EXPECT_EQ(viaPost->status, 403) << path;
    }
  }
  EXPECT_EQ(backoffice.Requests().size(), backofficeRequests);
  EXPECT_EQ(get("/api/profile")->body, shown);
  EXPECT_EQ(get("/api/switch-user?direction=next")->body, answer7("已切换到 ", "张三", 1, 2));

  auto page = get("/");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
}
