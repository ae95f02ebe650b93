// The running program in normal mode against the sandbox databases and a fake back office:
// the display routes byte for byte, the gate, and a start without the billing database.

#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_backoffice.h"
#include "support/file_text.h"
#include "support/mysql_fixture.h"
#include "support/net_relay.h"
#include "support/normal_mode_files.h"
#include "support/test_certificates.h"
#include "support/tidewell_process.h"
#include "support/tls_backoffice.h"
#include "support/wire_recorder.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

std::string Fixture(const std::string& name) {
  std::string text = FixtureText(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A back office that accepts the account "store-7"/"s3cret" and serves the fixture profile to
// a session holding its cookie.
void ServeBackoffice(FakeBackoffice& backoffice) {
  // Read once and captured by value, because the handler is called long after this function has
  // returned.
  const std::string profile = Fixture("profile_reply.json");
  backoffice.SetHandler([profile](const FakeBackoffice::Request& r) {
    FakeBackoffice::Reply reply;
    // Both spellings are answered, though the display test later expects the login under the
    // double slash.
    if (r.path == "//api/auth/login.php" || r.path == "/api/auth/login.php") {
      // Compared as a whole, so the form must arrive with password before username; any other
      // order is answered as a wrong login.
      if (r.body == "password=s3cret&username=store-7") {
        reply.body = R"({"success":true,"message":"ok"})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=demo-session; Path=/"}};
      } else {
        reply.body = R"({"success":false,"message":"账号或密码错误"})";
      }
      return reply;
    }
    // Matching the end of the path lets a leading double slash through here as well.
    if (r.path.ends_with("/api/member/profile_stats.php")) {
      // Without the cookie from the login the reply is a refusal with status 200, so a fetch that
      // skipped the login cannot get the profile.
      if (r.Header("Cookie").find("PHPSESSID=demo-session") == std::string::npos) {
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
    SeedMembers(kCounterMembers);
    ServeBackoffice(backoffice_);
    port_ = FreePort();
  }

  std::string NormalConfig(const DatabaseConfig& billing) const {
    return NormalModeConfig(billing, backoffice_.BaseURL(), "store-7", "s3cret", port_) +
           "monitoring:\n  check_interval: 1\n";
  }

  // The program with these two files, in the browser fallback, once it listens.
  void Start(TidewellProcess& p, const std::string& deployment_yaml, const std::string& config_yaml) {
    p.WriteFile("deployment.yaml", deployment_yaml);
    p.WriteFile("config.yaml", config_yaml);
    p.SetEnv("TIDEWELL_BROWSER", "1");
    p.Start();
    ASSERT_TRUE(p.WaitListening(port_, 10s)) << p.StderrText();
  }

  void StartNormal(TidewellProcess& p) {
    Start(p, SandboxDeploymentYaml(backoffice_.BaseURL()), NormalConfig(SandboxBillingDatabase()));
  }

  httplib::Result Get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c.Get(path);
  }
  // Asks `path` every 50 ms until its answer holds `part`, for up to `limit`.
  bool AnswersWith(const std::string& path, const std::string& part, std::chrono::milliseconds limit = 15s) {
    return WaitUntil(
        [&] {
          auto r = Get(path);
          return r && r->body.find(part) != std::string::npos;
        },
        limit, 50ms);
  }

  static std::string Answer7(const std::string& verb, const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"" + verb + name +
           " 的画像\",\"success\":true,\"userCount\":{\"current\":" + std::to_string(current) +
           ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" + std::to_string(total) + "}}\n";
  }

  FakeBackoffice backoffice_;
  int port_ = 0;
};

}  // namespace

TEST_F(AppRoutes, DisplayRoutesAnswerByteForByteAgainstRealServers) {
  TidewellProcess p;
  StartNormal(p);
  const std::string stamp = R"(APP: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger\.cpp:\d+: INFO: )";
  const std::string port_text = std::to_string(port_);
  EXPECT_TRUE(
      std::regex_match(p.ReadFile("app.log"),
                       std::regex(stamp + "🚀 Tidewell启动成功！内置窗口: http://127\\.0\\.0\\.1:" + port_text + "\n" +
                                  stamp + "🔄 正在监控刷卡记录\\.\\.\\.\n" + stamp + "Web 服务监听: :" + port_text +
                                  "\n" + stamp + "已启用 TIDEWELL_BROWSER=1，使用外部浏览器\n(.|\n)*")))
      << p.ReadFile("app.log");

  auto status = Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_match(
      status->body,
      std::regex(R"(\{"message":"系统运行正常","success":true,"time":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"\}
)"))) << status->body;
  httplib::Client c("127.0.0.1", port_);
  auto posted = c.Post("/api/status", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);

  auto check = Get("/api/check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(
      check->body,
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
      "\"total\":0}}\n");
  auto none = Get("/api/profile");
  EXPECT_EQ(none->body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");

  InsertRow("110101199001011234", "张三", nullptr);
  InsertRow("110101199202022345", "李四", "");
  EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", "李四", 2, 2));
  auto profile = Get("/api/profile");
  EXPECT_EQ(profile->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(profile->body, "{\"profile\":" + Fixture("profile_output.json") + ",\"success\":true}\n");
  EXPECT_EQ(Get("/api/check")->body, check->body);  // the same holder: waiting, no fetch

  auto switched = Get("/api/switch-user?direction=prev");
  EXPECT_EQ(switched->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(switched->body, Answer7("已切换到 ", "张三", 1, 2));
  EXPECT_EQ(Get("/api/switch-user?direction=sideways")->body, "{\"message\":\"无效的方向参数\",\"success\":false}\n");

  // The shown customer sits down: dropped; 李四 still waits and is taken up.
  SandboxExec(SandboxBillingDatabase(), "UPDATE t_sys_online_user SET client_name = 'PC-07' WHERE real_name = '张三'");
  EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", "李四", 1, 1));
  // A non-member of this store waits alone once 李四 has left.
  SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user WHERE real_name = '李四'");
  InsertRow("110101199303033456", "王五", nullptr);
  EXPECT_EQ(Get("/api/check")->body, "{\"hasProfile\":false,\"message\":\"未找到会员信息: 王五\",\"success\":true}\n");

  for (const char* path : {"/favicon.ico", "/api/check/", "/api"}) {
    auto r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found\n");
  }
  auto index = Get("/");
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  auto chart = Get("/assets/chart.min.js");
  EXPECT_EQ(chart->status, 200);
  EXPECT_NE(chart->body.find("3.9.1"), std::string::npos);

  // Every request reached the back office as a login and a fetch with the session cookie.
  for (const auto& r : backoffice_.Requests())
    EXPECT_EQ(r.body.find("s3cret") == std::string::npos, r.path != "//api/auth/login.php");
  EXPECT_EQ(p.ReadFile("app.log").find("s3cret"), std::string::npos);
}

// What crosses the way from the counter to both databases while a customer is loaded: with the
// deployment's TLS (the member database verified with its CA, the billing database taking the
// TLS it offers) no identity number or name of the customer can be read on it; with TLS turned
// off the same bytes carry both, which shows that the recorders see what passes.
TEST_F(AppRoutes, CustomersIdentityCrossesTheWayToTheDatabasesOnlyEncrypted) {
  struct Case {
    const char* name;
    std::string tls_yaml;
    bool readable_on_the_way;
  };
  const Case cases[] = {
      {"deployment's TLS", "  tls: verify\n  tls_ca: " + SandboxTlsFile("ca.pem") + "\n", false},
      {"TLS off", "  tls: off\nbilling_database: {tls: off}\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
    WireRecorder billing_way(SandboxBillingDatabase().port);
    WireRecorder member_way(SandboxMemberDatabase().port);
    DatabaseConfig billing = SandboxBillingDatabase();
    billing.port = billing_way.Port();
    TidewellProcess p;
    ASSERT_NO_FATAL_FAILURE(
        Start(p, SandboxDeploymentYaml(backoffice_.BaseURL(), member_way.Port(), c.tls_yaml), NormalConfig(billing)));

    InsertRow("110101199001011234", "张三", nullptr);
    EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", "张三", 1, 1));
    for (const WireRecorder* way : {&billing_way, &member_way}) {
      const std::string wire = way->AllBytes();
      EXPECT_FALSE(wire.empty());
      EXPECT_EQ(wire.find("110101199001011234") != std::string::npos, c.readable_on_the_way);
      EXPECT_EQ(wire.find("张三") != std::string::npos, c.readable_on_the_way);
    }
  }
}

// The queue at a glance, as the page asks for it, and a tap on a position of it.
TEST_F(AppRoutes, QueueListsTheWaitingAndAPositionIsShownAtOnce) {
  TidewellProcess p;
  StartNormal(p);
  InsertRow("110101199001011234", "张三", nullptr);
  InsertRow("110101199202022345", "李四", nullptr);
  const std::string first = Get("/api/check")->body;
  ASSERT_NE(first.find("\"hasProfile\":true"), std::string::npos) << first;
  const int shown = first.find("张三") != std::string::npos ? 1 : 2;
  auto queue = Get("/api/queue");
  EXPECT_EQ(queue->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(queue->body, "{\"current\":" + std::to_string(shown) +
                             ",\"queue\":[{\"name\":\"张三\",\"position\":1},{\"name\":\"李四\",\"position\":2}],"
                             "\"success\":true}\n");
  const int other = 3 - shown;
  const std::string other_name = other == 1 ? "张三" : "李四";
  EXPECT_EQ(Get("/api/switch-user?position=" + std::to_string(other))->body,
            Answer7("已切换到 ", other_name, other, 2));
  EXPECT_NE(Get("/api/queue")->body.find("{\"current\":" + std::to_string(other) + ","), std::string::npos);
  for (const char* bad : {"3", "0", "x", "-1"})
    EXPECT_EQ(Get(std::string("/api/switch-user?position=") + bad)->body,
              "{\"message\":\"无效的位置参数\",\"success\":false}\n")
        << bad;
}

// A configuration file's plain http:// back-office address across the network is not used: the
// log says so, and the account goes to the deployment's address instead.
TEST_F(AppRoutes, ConfigurationFilesPlainBackOfficeAddressGivesWayToTheDeployments) {
  TidewellProcess p;
  ASSERT_NO_FATAL_FAILURE(
      Start(p, SandboxDeploymentYaml(backoffice_.BaseURL()),
            NormalModeConfig(SandboxBillingDatabase(), "http://backoffice.example/", "store-7", "s3cret", port_)));
  EXPECT_NE(
      p.ReadFile("app.log").find("ERROR: 配置文件中的后台地址 http://backoffice.example/ 不予使用（必须是 https:// "
                                 "地址（只有本机地址可用 http://）），已改用部署设置的地址 " +
                                 backoffice_.BaseURL()),
      std::string::npos)
      << p.ReadFile("app.log");
  InsertRow("110101199001011234", "张三", nullptr);
  EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", "张三", 1, 1));
}

// The back office over HTTPS with a chain's own CA: trusted through the deployment's
// backend_tls_ca, refused in words without it (the system's store does not know that CA).
TEST_F(AppRoutes, BackOfficeOverHttpsIsTrustedThroughTheDeploymentsCa) {
  TestCertificates certificates;
  TlsBackoffice https(certificates.Loopback());
  const std::string profile = Fixture("profile_reply.json");
  https.SetHandler([profile](const TlsBackoffice::Request& r) {
    TlsBackoffice::Reply reply;
    if (r.path.ends_with("/api/auth/login.php") && r.body == "password=s3cret&username=store-7") {
      reply.body = R"({"success":true,"message":"ok"})";
      reply.headers = {{"Set-Cookie", "PHPSESSID=tls-session; Path=/"}};
    } else if (r.path.ends_with("/api/member/profile_stats.php") &&
               r.Header("Cookie").find("PHPSESSID=tls-session") != std::string::npos) {
      reply.body = profile;
    } else {
      reply.body = R"({"success":false,"message":"no"})";
    }
    return reply;
  });
  for (bool with_ca : {true, false}) {
    SCOPED_TRACE(with_ca ? "with the CA" : "without it");
    SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
    TidewellProcess p;
    p.WriteFile(
        "deployment.yaml",
        SandboxDeploymentYaml(https.BaseURL(), 0, with_ca ? "backend_tls_ca: " + certificates.CaFile() + "\n" : ""));
    p.WriteFile("config.yaml", NormalModeConfig(SandboxBillingDatabase(), https.BaseURL(), "store-7", "s3cret", port_));
    p.SetEnv("TIDEWELL_BROWSER", "1");
    p.Start();
    ASSERT_TRUE(p.WaitListening(port_, 10s)) << p.StderrText();
    InsertRow("110101199001011234", "张三", nullptr);
    const std::string check = Get("/api/check")->body;
    if (with_ca) {
      EXPECT_EQ(check, Answer7("已加载 ", "张三", 1, 1));
    } else {
      EXPECT_NE(check.find("\"hasProfile\":false"), std::string::npos) << check;
      EXPECT_NE(check.find("服务器证书不受信任，无法确认服务器的身份"), std::string::npos) << check;
    }
  }
}

// A customer shown before comes back while the vendor's cloud is away (refused, then silent): the
// panel has their kept profile at once, labelled with its age, and the fresh one in its place once
// the cloud is back. A card holder who is no member any more is never shown from what was kept.
TEST_F(AppRoutes, ReturningCustomerIsShownFromWhatWasKeptWhileTheCloudIsAway) {
  NetRelay member_link("127.0.0.1", static_cast<int>(SandboxPort()));
  NetRelay backoffice_link("127.0.0.1", backoffice_.Port());
  ASSERT_TRUE(member_link.Ready() && backoffice_link.Ready());
  const std::string backoffice_url = "http://127.0.0.1:" + std::to_string(backoffice_link.Port()) + "/";
  TidewellProcess p;
  ASSERT_NO_FATAL_FAILURE(
      Start(p,
            SandboxDeploymentYaml(backoffice_url, member_link.Port()) +
                "source_probe_period_ms: 200\nload_retry_first_ms: 200\nload_retry_max_ms: 400\n",
            NormalModeConfig(SandboxBillingDatabase(), backoffice_url, "store-7", "s3cret", port_)));

  // Both shown once with the cloud there: kept from now on.
  for (const char* name : {"张三", "李四"}) {
    SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
    InsertRow(std::string(name) == "张三" ? "110101199001011234" : "110101199202022345", name, nullptr);
    EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", name, 1, 1));
    EXPECT_EQ(Get("/api/profile")->body.find("\"kept\""), std::string::npos);
  }

  for (Outage outage : {Outage::kRefusing, Outage::kSilent}) {
    SCOPED_TRACE(outage == Outage::kRefusing ? "refused" : "silent");
    SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
    EXPECT_TRUE(AnswersWith("/api/check", "等待刷卡..."));
    ASSERT_TRUE(member_link.SetOutage(outage) && backoffice_link.SetOutage(outage));
    InsertRow("110101199001011234", "张三", nullptr);
    // The check waits on the cloud (a silent one for its time-out); the page draws from what the
    // display publishes meanwhile.
    auto check = std::async(std::launch::async, [&] { return Get("/api/check"); });
    EXPECT_TRUE(AnswersWith("/api/profile", "{\"kept\":{\"label\":\"离线资料 · 更新于 ")) << Get("/api/profile")->body;
    EXPECT_TRUE(
        Get("/api/profile")->body.ends_with("\"profile\":" + Fixture("profile_output.json") + ",\"success\":true}\n"));
    auto answered = check.get();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->body.starts_with("{\"hasProfile\":true,\"message\":\"已显示 张三 的离线资料（更新于 "))
        << answered->body;

    ASSERT_TRUE(member_link.SetOutage(Outage::kNone) && backoffice_link.SetOutage(Outage::kNone));
    EXPECT_TRUE(AnswersWith("/api/check", "\"message\":\"已加载 张三 的画像\"")) << Get("/api/check")->body;
    EXPECT_EQ(Get("/api/profile")->body, "{\"profile\":" + Fixture("profile_output.json") + ",\"success\":true}\n");
  }

  // 李四 is no member of the store any more: the answer says so, and nothing kept covers it.
  SandboxExec(SandboxMemberDatabase(), "UPDATE users SET `编号` = 'other-store' WHERE id = 502");
  SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
  EXPECT_TRUE(AnswersWith("/api/check", "等待刷卡..."));
  InsertRow("110101199202022345", "李四", nullptr);
  EXPECT_EQ(Get("/api/check")->body, "{\"hasProfile\":false,\"message\":\"未找到会员信息: 李四\",\"success\":true}\n");
  EXPECT_EQ(Get("/api/profile")->body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");

  // What the program keeps names nobody and says nothing of their profiles.
  std::string kept_bytes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(p.File("profiles"))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    kept_bytes += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_FALSE(kept_bytes.empty());
  for (const char* secret : {"110101199001011234", "张三", "13800000001", "analysis_period"})
    EXPECT_EQ(kept_bytes.find(secret), std::string::npos) << secret;
}

// The billing server boots after the counter PC: the program comes up all the same, says which
// source is missing and that it keeps trying, and serves the next customer once it answers.
TEST_F(AppRoutes, BillingDatabaseDownAtStartIsShownAndTheNextCustomerServedOnceItAnswers) {
  NetRelay billing_link("127.0.0.1", static_cast<int>(SandboxPort()));
  ASSERT_TRUE(billing_link.Ready()) << billing_link.Failure();
  ASSERT_TRUE(billing_link.SetOutage(Outage::kRefusing));
  DatabaseConfig billing = SandboxBillingDatabase();
  billing.port = billing_link.Port();
  TidewellProcess p;
  ASSERT_NO_FATAL_FAILURE(
      Start(p, SandboxDeploymentYaml(backoffice_.BaseURL()) + "source_probe_period_ms: 200\n", NormalConfig(billing)));

  EXPECT_TRUE(AnswersWith("/api/health", "\"notice\":\"计费数据库无法连接（自 ")) << Get("/api/health")->body;
  auto check = Get("/api/check");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->body.starts_with("{\"message\":\"查询刷卡记录失败: 无法连接")) << check->body;
  EXPECT_EQ(check->body.find("Can't"), std::string::npos) << check->body;

  ASSERT_TRUE(billing_link.SetOutage(Outage::kNone));
  EXPECT_TRUE(AnswersWith("/api/health", "\"notice\":\"\"")) << Get("/api/health")->body;
  InsertRow("110101199001011234", "张三", nullptr);
  EXPECT_TRUE(AnswersWith("/api/check", "已加载 张三 的画像"));
  EXPECT_TRUE(p.Running());
  const std::string log = p.ReadFile("app.log");
  EXPECT_NE(log.find("⚠️ 计费数据库无法连接，正在重试:"), std::string::npos) << log;
  EXPECT_NE(log.find("✅ 计费数据库已恢复连接"), std::string::npos) << log;
  EXPECT_EQ(log.find("110101199001011234"), std::string::npos) << "an identity number in clear in app.log";
}

TEST_F(AppRoutes, RequestsFromAnotherSitesPageChangeNothing) {
  TidewellProcess p;
  StartNormal(p);
  InsertRow("110101199001011234", "张三", nullptr);
  InsertRow("110101199202022345", "李四", "");
  // The first check is a rotation: the second in line.
  EXPECT_EQ(Get("/api/check")->body, Answer7("已加载 ", "李四", 2, 2));
  const std::string shown = Get("/api/profile")->body;
  const size_t backoffice_requests = backoffice_.Requests().size();

  // What an <img>, a link or a form on another site makes the staff's browser send.
  const httplib::Headers foreign[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}},
  };
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  for (const auto& headers : foreign) {
    for (const char* path : {"/api/switch-user?direction=next", "/api/check", "/api/profile"}) {
      auto via_get = c.Get(path, headers);
      ASSERT_TRUE(via_get);
      EXPECT_EQ(via_get->status, 403) << path;
      EXPECT_EQ(via_get->body, "禁止访问\n");
      auto via_post = c.Post(path, headers, "direction=next", "application/x-www-form-urlencoded");
      ASSERT_TRUE(via_post);
      EXPECT_EQ(via_post->status, 403) << path;
    }
  }
  EXPECT_EQ(backoffice_.Requests().size(), backoffice_requests);
  EXPECT_EQ(Get("/api/profile")->body, shown);
  EXPECT_EQ(Get("/api/switch-user?direction=next")->body, Answer7("已切换到 ", "张三", 1, 2));

  auto page = Get("/");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").ends_with("; frame-ancestors 'none'"));
}

}  // namespace tidewell
