// The setup API of a first start: answers and refusals, the connection tests, and a save that
// brings the display routes up without a restart — or fails at each of its steps.

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/config_file.h"
#include "config/deployment.h"
#include "config/local_ip.h"
#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"
#include "support/tidewell_process.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

std::string DeploymentFor(const DatabaseConfig& member, const std::string& backend_url) {
  return "member_database:\n  host: " + member.host + "\n  port: " + std::to_string(member.port) +
         "\n  username: " + member.username + "\n  password: \"" + member.password +
         "\"\n  database: " + member.database + "\nbackend_base_url: " + backend_url +
         "\nbilling_default_password: abcd\nconfig_passphrase: \"test-passphrase-0123456789-abcdefghi\"\n";
}

std::string SavePayload(const DatabaseConfig& billing, const std::string& account, const std::string& password,
                        const std::string& extra = "") {
  return "{\"external\":{\"host\":\"" + billing.host + "\",\"PORT\":" + std::to_string(billing.port) +
         ",\"username\":\"" + billing.username + "\",\"password\":\"" + billing.password + "\",\"database\":\"" +
         billing.database +
         "\"},\"store_id\":\"ignored\",\"backend\":{\"base_url\":\"http://elsewhere.invalid/\","
         "\"username\":\"" +
         account + "\",\"password\":\"" + password + "\"},\"server_port\":0,\"check_interval\":90" + extra + "}";
}

class SetupApi : public ::testing::Test {
 protected:
  void SetUp() override {
    backoffice_.SetHandler([](const FakeBackoffice::Request& r) {
      FakeBackoffice::Reply reply;
      if (r.path.ends_with("/api/auth/login.php")) {
        reply.body = r.body == "password=s3cret&username=store-7" ? R"({"success":true})"
                                                                  : R"({"success":false,"message":"账号或密码错误"})";
      } else {
        reply.status = 404;
      }
      return reply;
    });
    port_ = FreePort();
  }

  // The files and the variable must be in place before p.Start(), as the program reads them while
  // starting. The config.yaml holds just a port, which leaves the program in setup mode on port_.
  // A failed ASSERT here leaves this helper, not the calling test.
  void Start(TidewellProcess& p, const DatabaseConfig& member = SandboxMemberDatabase()) {
    p.WriteFile("deployment.yaml", DeploymentFor(member, backoffice_.BaseURL()));
    p.WriteFile("config.yaml", "server:\n  port: " + std::to_string(port_) + "\n");
    p.SetEnv("TIDEWELL_BROWSER", "1");
    p.Start();
    ASSERT_TRUE(p.WaitListening(port_, 10s)) << p.StderrText();
  }

  httplib::Result Post(const std::string& path, const std::string& body, const httplib::Headers& headers = {},
                       const std::string& type = "application/json") {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c.Post(path, headers, body, type);
  }
  httplib::Result Get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    return c.Get(path);
  }

  FakeBackoffice backoffice_;
  int port_ = 0;
};

}  // namespace

TEST_F(SetupApi, RefusalsAndDecodingFailures) {
  TidewellProcess p;
  Start(p);
  auto wrong_method = Get("/api/setup/save");
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->body, "Method not allowed\n");
  EXPECT_EQ(wrong_method->get_header_value("X-Content-Type-Options"), "nosniff");

  for (const char* body :
       {"", "{", "[1]", R"({"server_port":"80"})", R"({"external":{"port":3307.0}})", R"({"backend":"x"})"}) {
    auto r = Post("/api/setup/test-external", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_TRUE(r->body.starts_with("JSON 解析失败: ")) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }

  // No password: refused before any database is touched (the billing host does not exist).
  auto no_password = Post("/api/setup/save", R"({"external":{"host":"db.invalid"},"backend":{"username":"store-7"}})");
  EXPECT_EQ(no_password->status, 400);
  EXPECT_EQ(no_password->body, "请填写后台账号和密码\n");

  // A page from elsewhere cannot post; the server's own origin can.
  auto foreign = Post("/api/setup/save", "{}", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "禁止访问\n");
  auto own = Post("/api/setup/save", "{}", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  EXPECT_EQ(own->body, "请填写后台账号和密码\n");

  // The display routes wait for the setup; the status route reports it.
  for (const char* path : {"/api/check", "/api/profile", "/api/switch-user"}) {
    auto r = Get(path);
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body, "请先完成首次配置\n");
  }
  auto status = Get("/api/status");
  const std::string ip = GetLocalIPv4();
  EXPECT_EQ(status->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(status->body, "{\"needs_setup\":true,\"ready\":false,\"server_port\":\"" + std::to_string(port_) +
                              "\",\"setup_defaults\":{\"backend_user\":\"\",\"check_interval\":0,"
                              "\"cloud_member_builtin\":true,\"external\":{\"database\":\"nbplace2_enc\",\"host\":\"" +
                              ip + "\",\"port\":4236,\"username\":\"root\"},\"local_ip\":\"" + ip + "\"}}\n");
  auto page = Get("/");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body.find("{{TIDEWELL_"), std::string::npos);
  EXPECT_NE(page->body.find(backoffice_.BaseURL()), std::string::npos);
}

// A form on another site's page, in a browser that sends no Origin with it, posts the same
// fields as text/plain or form fields: nothing is tested or saved. The setup page's JSON, with
// its charset, saves; the display that follows keeps its customer's answers out of caches, and
// both pages may load nothing from elsewhere.
TEST_F(SetupApi, OnlyABodyDeclaredJsonIsTestedOrSaved) {
  const std::string page_policy =
      "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
      "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  TidewellProcess p;
  Start(p);
  const std::string payload = SavePayload(SandboxBillingDatabase(), "store-7", "s3cret");
  const size_t backoffice_requests = backoffice_.Requests().size();
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x"}) {
    for (const char* path : {"/api/setup/save", "/api/setup/test-backend", "/api/setup/test-external"}) {
      auto r = Post(path, payload, {}, type);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 415) << path << " " << type;
      EXPECT_EQ(r->body, "请求内容类型必须是 application/json\n");
    }
  }
  EXPECT_EQ(backoffice_.Requests().size(), backoffice_requests);  // no login was tried
  EXPECT_FALSE(std::filesystem::exists(p.File("config.yaml.enc")));
  EXPECT_TRUE(Get("/api/setup/status")->body.starts_with("{\"needs_setup\":true,"));
  EXPECT_EQ(Get("/")->get_header_value("Content-Security-Policy"), page_policy);

  auto saved = Post("/api/setup/save", payload, {}, "application/json; charset=utf-8");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_TRUE(std::filesystem::exists(p.File("config.yaml.enc")));
  for (const char* path :
       {"/api/profile", "/api/check", "/api/check-now", "/api/switch-user?direction=next", "/api/health"}) {
    auto r = Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << path;
  }
  auto display = Get("/");
  EXPECT_NE(display->body.find("<html"), std::string::npos);
  EXPECT_EQ(display->get_header_value("Content-Security-Policy"), page_policy);
}

TEST_F(SetupApi, ConnectionTestsAnswerJson) {
  TidewellProcess p;
  Start(p);
  DatabaseConfig billing = SandboxBillingDatabase();
  auto ok = Post("/api/setup/test-external", SavePayload(billing, "x", "y"));
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok->body, "{\"message\":\"计费接口连接成功\",\"ok\":true}\n");

  billing.password = "wrong";
  auto refused = Post("/api/setup/test-external", SavePayload(billing, "x", "y"));
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body,
            "{\"message\":\"计费接口连接失败: 数据库拒绝登录：用户名或密码错误 (1045)\",\"ok\":false}\n");
  DatabaseConfig nothing_listens = SandboxBillingDatabase();
  nothing_listens.port = ClosedPort();
  auto closed = Post("/api/setup/test-external", SavePayload(nothing_listens, "x", "y"));
  EXPECT_EQ(closed->status, 400);
  EXPECT_EQ(closed->body, "{\"message\":\"计费接口连接失败: 无法连接到数据库服务器 (2002)\",\"ok\":false}\n");

  auto login = Post("/api/setup/test-backend", SavePayload(billing, " store-7 ", "s3cret"));
  EXPECT_EQ(login->body, "{\"message\":\"后台登录成功\",\"ok\":true}\n");
  auto bad_login = Post("/api/setup/test-backend", SavePayload(billing, "store-7", "nope"));
  EXPECT_EQ(bad_login->status, 400);
  EXPECT_EQ(bad_login->body, "{\"message\":\"后台登录失败: 登录失败: 账号或密码错误\",\"ok\":false}\n");

  // What the save would refuse is answered without trying a login.
  const size_t backoffice_requests = backoffice_.Requests().size();
  for (const auto& [account, password] : std::vector<std::pair<std::string, std::string>>{
           {"store-7", ""}, {"", "s3cret"}, {"  \\t ", "s3cret"}, {"", ""}}) {
    auto missing = Post("/api/setup/test-backend", SavePayload(billing, account, password));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400) << account << "/" << password;
    EXPECT_EQ(missing->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(missing->body, "{\"message\":\"请填写后台账号和密码\",\"ok\":false}\n") << account << "/" << password;
  }
  EXPECT_EQ(backoffice_.Requests().size(), backoffice_requests);
  EXPECT_EQ(p.ReadFile("app.log").find("s3cret"), std::string::npos);
}

// Starting at logon is the save's last step: the configuration is in force even when no
// autostart entry can be written, and the answer and the log say so instead of claiming it.
TEST_F(SetupApi, SaveSaysSoWhenStartingAtLogonCannotBeSet) {
  TidewellProcess p;
  // With a plain file named xdg in the way, the directory xdg/autostart cannot be created and
  // writing the entry fails.
  p.WriteFile("xdg", "a file where the configuration directory should be");
  Start(p);
  auto saved = Post("/api/setup/save", SavePayload(SandboxBillingDatabase(), "store-7", "s3cret"));
  ASSERT_TRUE(saved);
  // Still 200 with ok true, since the save itself worked; the failure shows in the message, which
  // names the path, and in the log.
  EXPECT_EQ(saved->status, 200) << saved->body;
  const std::string prefix = "{\"message\":\"配置已保存并加密，Tidewell已就绪，但未能设置开机自动启动: ";
  EXPECT_TRUE(saved->body.starts_with(prefix)) << saved->body;
  EXPECT_NE(saved->body.find(p.File("xdg") + "/autostart"), std::string::npos) << saved->body;
  EXPECT_TRUE(saved->body.ends_with("\",\"ok\":true}\n")) << saved->body;

  EXPECT_TRUE(std::filesystem::exists(p.File("config.yaml.enc")));
  EXPECT_EQ(Get("/api/check")->status, 200);
  const std::string log = p.ReadFile("app.log");
  EXPECT_EQ(log.find("已设置开机自动启动（当前用户）"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: 设置开机自动启动失败: "), std::string::npos) << log;
}

TEST_F(SetupApi, SaveBringsTheSystemIntoServiceWithoutARestart) {
  TidewellProcess p;
  Start(p);
  auto saved = Post("/api/setup/save", SavePayload(SandboxBillingDatabase(), "  store-7 ", "s3cret"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(saved->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(saved->body, "{\"message\":\"配置已保存并加密，Tidewell已就绪，已设置开机自动启动\",\"ok\":true}\n");

  EXPECT_TRUE(std::filesystem::exists(p.File("config.yaml.enc")));
  EXPECT_FALSE(std::filesystem::exists(p.File("config.yaml")));
  auto status = Get("/api/setup/status");
  EXPECT_TRUE(
      status->body.starts_with("{\"needs_setup\":false,\"ready\":true,\"server_port\":\"8080\","
                               "\"setup_defaults\":{\"backend_user\":\"store-7\",\"check_interval\":90,"))
      << status->body;
  EXPECT_EQ(Get("/api/check")->status, 200);
  EXPECT_EQ(Get("/api/status")->get_header_value("Content-Type"), "application/json");
  EXPECT_NE(Get("/")->body.find("<html"), std::string::npos);
  const std::string entry = p.ReadFile("xdg/autostart/Tidewell.desktop");
  EXPECT_NE(entry.find("Exec="), std::string::npos) << entry;
  EXPECT_NE(p.ReadFile("app.log").find("INFO: 已设置开机自动启动（当前用户）\n"), std::string::npos);

  EXPECT_NE(p.ReadFile("app.log").find("登录成功: store-7"), std::string::npos);

  // The saved record, read back with the installation's passphrase.
  auto deployment = ParseDeployment(DeploymentFor(SandboxMemberDatabase(), backoffice_.BaseURL()), BuiltinDeployment());
  ASSERT_TRUE(deployment.has_value());
  auto record = LoadConfig(p.File("config.yaml"), *deployment);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  const Config& c = **record;
  EXPECT_TRUE(c.setup_completed);
  EXPECT_EQ(c.store_id, "store-7");
  EXPECT_EQ(c.backend.auth.username, "store-7");
  EXPECT_EQ(c.backend.auth.password, "s3cret");
  EXPECT_EQ(c.backend.base_url, backoffice_.BaseURL());  // the request's base_url is ignored
  EXPECT_EQ(c.database.external, SandboxBillingDatabase());
  EXPECT_EQ(c.server.port, 8080);
  EXPECT_EQ(c.monitoring.check_interval, 90);
  EXPECT_TRUE(c.monitoring.auto_refresh);
}

TEST_F(SetupApi, SaveFailsAtEachStepWithItsStatusAndText) {
  DatabaseConfig billing = SandboxBillingDatabase();
  {
    TidewellProcess p;
    Start(p);
    DatabaseConfig wrong = billing;
    wrong.port = ClosedPort();
    auto r = Post("/api/setup/save", SavePayload(wrong, "store-7", "s3cret"));
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "计费接口连接失败: 无法连接到数据库服务器 (2002)\n");
    auto login = Post("/api/setup/save", SavePayload(billing, "store-7", "bad"));
    EXPECT_EQ(login->status, 400);
    EXPECT_EQ(login->body, "后台登录失败: 登录失败: 账号或密码错误\n");
    std::filesystem::create_directories(p.File("config.yaml.enc/blocked"));
    auto file = Post("/api/setup/save", SavePayload(billing, "store-7", "s3cret"));
    EXPECT_EQ(file->status, 500);
    EXPECT_TRUE(file->body.starts_with("保存配置失败: 写入配置失败: ")) << file->body;
    EXPECT_EQ(Get("/api/check")->status, 403);  // still in setup
  }
  {
    // The member database not answering yet is no failure of the save: the panel goes into
    // service, says which source is missing, and connects once it answers.
    TidewellProcess p;
    DatabaseConfig member = SandboxMemberDatabase();
    member.port = ClosedPort();
    Start(p, member);
    auto r = Post("/api/setup/save", SavePayload(billing, "store-7", "s3cret"));
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(std::filesystem::exists(p.File("config.yaml.enc")));
    EXPECT_TRUE(Get("/api/setup/status")->body.starts_with("{\"needs_setup\":false,\"ready\":true,"));
    std::string health;
    WaitUntil(
        [&] {
          health = Get("/api/health")->body;
          return health.find("会员数据库无法连接") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    EXPECT_NE(health.find("\"notice\":\"会员数据库无法连接（自 "), std::string::npos) << health;
    EXPECT_NE(health.find("\"cause\":\"无法连接到数据库服务器 (2002)\""), std::string::npos) << health;
  }
}

}  // namespace tidewell
