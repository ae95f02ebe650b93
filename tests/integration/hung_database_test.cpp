// A billing and member database that stops answering with its connections left open: the
// swipe check fails with the client's time-out text instead of waiting as long as the server
// is stopped, frees the display for other requests, and works again once the server answers.
// The server is a sandbox of this test's own, so stopping it freezes no other test.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "shell/display_wiring.h"
#include "display/routes.h"
#include "support/fake_backoffice.h"
#include "support/display_app.h"
#include "support/mysql_fixture.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"
#include "support/tidewell_process.h"
#include "support/wait_until.h"
#include "support/test_log.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

// A MariaDB started by scripts/mariadb-sandbox in a scratch directory, stopped and removed at
// the end; always resumed first, so a failing test leaves no frozen server behind.
class PrivateSandbox {
 public:
  PrivateSandbox() : port_(FreePort()) {
    ok_ = Run("start " + dir_.Path() + " " + std::to_string(port_));
    std::ifstream(dir_.File("mysqld.pid")) >> pid_;
  }
  ~PrivateSandbox() {
    Resume();
    Run("stop " + dir_.Path());
  }
  bool Ok() const { return ok_ && pid_ > 0; }
  // What the sandbox script printed, for a start that failed.
  std::string Output() const {
    std::ifstream in(dir_.File("sandbox.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Returns once every thread of the server has stopped: the signal only asks them to, and
  // on a busy machine a thread not yet scheduled could still answer a query sent meanwhile.
  void Freeze() {
    ::kill(pid_, SIGSTOP);
    frozen_ = true;
    WaitUntil([this] { return AllThreadsStopped(); }, 10s);
  }
  void Resume() {
    if (frozen_) ::kill(pid_, SIGCONT);
    frozen_ = false;
  }

  DatabaseConfig Billing() const {
    return DatabaseConfig{"127.0.0.1", port_, kSandboxBillingUser, kSandboxBillingPassword, kSandboxBillingSchema};
  }
  DatabaseConfig Members() const {
    return DatabaseConfig{"127.0.0.1", port_, kSandboxMemberUser, kSandboxMemberPassword, kSandboxMemberSchema};
  }

 private:
  bool AllThreadsStopped() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks))
      if (ThreadState(task.path()) != 'T') return false;
    return true;
  }

  bool Run(const std::string& args) {
    const std::string command = std::string(TIDEWELL_SOURCE_DIR) + "/scripts/mariadb-sandbox " + args + " > " +
                                dir_.File("sandbox.txt") + " 2>&1";
    return std::system(command.c_str()) == 0;
  }

  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
  bool ok_ = false;
  bool frozen_ = false;
};

struct WallClock : Clock {
  std::chrono::steady_clock::time_point MonotonicNow() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
};

std::string Call(WebApp& app, WebAppHandler handler) {
  RouteRequest req;
  RouteAnswer res;
  handler(app, req, res);
  return res.body;
}

}  // namespace

TEST(HungDatabase, CheckFailsWithTheTimeOutFreesTheDisplayAndRecoversWhenTheServerAnswers) {
  PrivateSandbox db;
  ASSERT_TRUE(db.Ok()) << "private sandbox did not start: " << db.Output();
  SandboxExec(db.Members(),
              "INSERT INTO users (id, username, ukey, number, `编号`, `余额`, integral) "
              "VALUES (1, '甲', 'P1', '1', 'store-1', 1.00, 0)");
  FakeBackoffice backoffice;
  backoffice.SetHandler([](const FakeBackoffice::Request& r) {
    FakeBackoffice::Reply reply;
    reply.body = r.path.ends_with("login.php") ? R"({"success":true})" : R"({"success":true,"data":{}})";
    return reply;
  });
  Config cfg;
  cfg.database.external = db.Billing();
  cfg.database.members = db.Members();
  cfg.backend.base_url = backoffice.BaseURL();
  cfg.backend.auth = {"store-1", "pw"};
  cfg.store_id = "store-1";
  TestLog log(LogLevel::kInfo);
  auto sources = BuildDisplaySources(cfg, BuiltinDeployment(), PoolLifetimes{}, log.Get());
  ASSERT_TRUE(sources.has_value()) << sources.error().Message();
  WebApp app(std::move(*sources), std::make_shared<Config>(cfg), log.Get(), std::make_shared<WallClock>());
  const std::string waiting =
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
      "\"total\":0}}\n";
  ASSERT_EQ(Call(app, HandleCheck), waiting);  // leaves an open connection in the pool

  db.Freeze();
  auto check = std::async(std::launch::async, [&] { return Call(app, HandleCheck); });
  // The check reads the waiting list holding the display: once its read is under way, the
  // display is the check's.
  ASSERT_TRUE(app.Display().Health().WaitUntilSuspect(DataSource::kBilling, 1ms));
  auto profile = std::async(std::launch::async, [&] { return Call(app, HandleProfile); });
  // Bounds, not timings: without a read time-out neither answer would come while the server
  // is stopped; with it, the one query of this check gives up after 10 s.
  ASSERT_EQ(check.wait_for(20s), std::future_status::ready) << "the check waits for the stopped server";
  const std::string failed = check.get();
  // Over TLS (the sandbox offers it) the read that timed out says so.
  EXPECT_EQ(failed, "{\"message\":\"查询刷卡记录失败: 数据库服务器无响应，等待超时 (2026)\",\"success\":false}\n");
  ASSERT_EQ(profile.wait_for(5s), std::future_status::ready) << "the display stays locked";
  EXPECT_EQ(profile.get(), "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");

  db.Resume();
  // Checks answer from the failure until the billing database's probe finds it back.
  ASSERT_TRUE(WaitUntilWorking(app, DataSource::kBilling));
  // The connection that timed out is never handed out again: its late reply would otherwise be
  // read as the answer to the next query.
  SandboxExec(db.Billing(),
              "INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES ('P1', '甲', NULL)");
  EXPECT_EQ(Call(app, HandleCheck),
            "{\"hasProfile\":true,\"message\":\"已加载 甲 的画像\",\"success\":true,"
            "\"userCount\":{\"current\":1,\"show\":false,\"total\":1}}\n");
  EXPECT_EQ(Call(app, HandleCheck), waiting);
}

}  // namespace tidewell
