// The swipe check and user switching on the real data sources — the sandbox databases and a
// fake back office — with a clock the test steps, answers compared byte for byte.

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "display/web_app.h"
#include "support/display_app.h"
#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"

using namespace std::chrono_literals;

namespace {

struct SteppedClock : Clock {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1)};
  std::chrono::steady_clock::time_point monotonicNow() override { return mono; }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
};

class SwipeCheck : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers("(1, '甲', 'P1', '1', 'store-1', 1.00, 0), (2, '乙', 'P2', '2', 'store-1', NULL, 0),"
                "(3, '丙', 'P3', '3', 'store-1', 3.00, 0), (4, '丁', 'P4', '4', 'elsewhere', 4.00, 0)");
    backoffice.SetHandler([this](const FakeBackoffice::Request& r) {
      FakeBackoffice::Reply reply;
      if (r.path.ends_with("/api/auth/login.php")) {
        reply.body = R"({"success":true})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=s; Path=/"}};
        return reply;
      }
      const std::string id = r.target.substr(r.target.find("user_id=") + 8);
      ++fetches[id];
      if (failing.count(id)) {
        reply.status = 500;
        reply.body = "upstream down";
        return reply;
      }
      reply.body = R"({"success":true,"data":{"analysis_period":)" + id + "}}";
      return reply;
    });
    app = NewSandboxDisplayApp(backoffice, log.logger, clock);
    ASSERT_TRUE(app);
  }

  std::string check() { return AnswerBody(*app, &WebApp::handleCheck); }
  std::string switchTo(const char* direction) {
    httplib::Request req;
    req.params.emplace("direction", direction);
    return AnswerBody(*app, &WebApp::handleSwitchUser, req);
  }
  std::string shownProfile() { return AnswerBody(*app, &WebApp::handleProfile); }
  static std::string loaded(const std::string& verb, const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"" + verb + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" +
           std::to_string(total) + "}}\n";
  }
  static std::string checked(const std::string& name, int current, int total) { return loaded("已加载 ", name, current, total); }
  static std::string switched(const std::string& name, int current, int total) {
    return loaded("已切换到 ", name, current, total);
  }
  void seat(const char* paper) {
    SandboxExec(SandboxBillingDatabase(),
                std::string("UPDATE t_sys_online_user SET client_name = 'PC-01' WHERE paper_id = '") + paper + "'");
  }
  void leave(const char* paper) {
    SandboxExec(SandboxBillingDatabase(), std::string("DELETE FROM t_sys_online_user WHERE paper_id = '") + paper + "'");
  }

  const std::string waiting =
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,\"total\":0}}\n";
  CapturedLog log{LevelInfo};
  FakeBackoffice backoffice;
  std::map<std::string, int> fetches;
  std::set<std::string> failing;
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::unique_ptr<WebApp> app;
};

}  // namespace

TEST_F(SwipeCheck, RotatesBetweenWaitingHoldersOnceAMinute) {
  insertRow("P1", "甲", nullptr);
  insertRow("P2", "乙", "");
  EXPECT_EQ(check(), checked("乙", 2, 2));
  EXPECT_NE(log.text().find("INFO: 轮换到下一个用户，当前索引: 1\n"), std::string::npos);
  EXPECT_NE(shownProfile().find("\"analysis_period\":2"), std::string::npos);
  clock->mono += 30s;
  EXPECT_EQ(check(), waiting);
  clock->mono += 30s;
  EXPECT_EQ(check(), waiting);  // exactly 60 s
  clock->mono += 1ns;
  EXPECT_EQ(check(), checked("甲", 1, 2));
  clock->mono += 61s;
  EXPECT_EQ(check(), checked("乙", 2, 2));
  EXPECT_EQ(fetches["1"], 1);
  EXPECT_EQ(fetches["2"], 2);
}

TEST_F(SwipeCheck, SeatedOrVanishedCustomersAreDropped) {
  insertRow("P1", "甲", nullptr);
  insertRow("P2", "乙", nullptr);
  EXPECT_EQ(check(), checked("乙", 2, 2));
  seat("P2");
  EXPECT_EQ(check(), checked("甲", 1, 1));
  EXPECT_NE(log.text().find("INFO: 检测到缓存的用户已上机，清除缓存: 乙\n"), std::string::npos);
  leave("P1");
  EXPECT_EQ(check(), waiting);
  EXPECT_NE(log.text().find("INFO: 检测到缓存的用户已下机，清除缓存: 甲\n"), std::string::npos);
  EXPECT_EQ(shownProfile(), "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
}

TEST_F(SwipeCheck, NonMembersAndFailedFetchesAreAnsweredOnceAndTheShownCustomerComesBack) {
  insertRow("P4", "丁", nullptr);  // a member of another store
  EXPECT_EQ(check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: 丁\",\"success\":true}\n");
  EXPECT_EQ(check(), waiting);
  leave("P4");

  insertRow("P1", "甲", nullptr);
  EXPECT_EQ(check(), checked("甲", 1, 1));
  insertRow("P4", "丁", nullptr);
  clock->mono += 61s;
  EXPECT_EQ(check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: 丁\",\"success\":true}\n");
  EXPECT_NE(shownProfile().find("\"analysis_period\":1"), std::string::npos);
  EXPECT_EQ(check(), checked("甲", 1, 2));
  EXPECT_EQ(fetches["1"], 2);

  leave("P1");
  leave("P4");
  insertRow("P3", "丙", nullptr);
  failing = {"3"};
  std::string failed = check();
  EXPECT_TRUE(failed.starts_with("{\"hasProfile\":false,\"message\":\"获取画像失败: ")) << failed;
  EXPECT_TRUE(failed.ends_with("\",\"success\":true}\n")) << failed;
  EXPECT_EQ(check(), waiting);
  EXPECT_EQ(check(), waiting);
  EXPECT_EQ(fetches["3"], 1);
}

// The member database's connection killed while the lookup waits on it: the check answers the
// failure, not "未找到会员信息", and the next check loads that customer.
TEST_F(SwipeCheck, ALookupCutOffIsAFailureAndTheCustomerIsLoadedAtTheNextCheck) {
  insertRow("P1", "甲", nullptr);
  // The lookup waits behind this lock until the killer below cuts its connection.
  std::thread locker([] { SandboxExec(SandboxMemberDatabase(), "LOCK TABLES users WRITE; SELECT SLEEP(3); UNLOCK TABLES"); });
  std::atomic<bool> killed{false};
  std::thread killer([&killed] {
    for (int i = 0; i < 200 && !killed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto waiting = SandboxExec(SandboxMemberDatabase(),
                                 "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'tidewell' "
                                 "AND ID <> CONNECTION_ID() AND INFO LIKE '%FROM users%'");
      if (waiting.empty()) continue;
      SandboxExec(SandboxMemberDatabase(), "KILL " + waiting[0][0]);
      killed = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the lock is taken
  const std::string answer = check();
  killer.join();
  locker.join();
  ASSERT_TRUE(killed);
  EXPECT_TRUE(answer.starts_with("{\"hasProfile\":false,\"message\":\"查询会员信息失败: ")) << answer;
  EXPECT_TRUE(answer.ends_with("\",\"success\":true}\n")) << answer;
  EXPECT_NE(log.text().find("ERROR: 会员数据库查询失败，下次检查时重试: 查询会员信息失败: "), std::string::npos)
      << log.text();

  EXPECT_EQ(check(), checked("甲", 1, 1));
  EXPECT_EQ(fetches["1"], 1);
}

TEST_F(SwipeCheck, AShrunkListBringsAStaleIndexBack) {
  insertRow("P1", "甲", nullptr);
  insertRow("P2", "乙", nullptr);
  insertRow("P3", "丙", nullptr);
  EXPECT_EQ(check(), checked("乙", 2, 3));
  clock->mono += 61s;
  EXPECT_EQ(check(), checked("丙", 3, 3));
  leave("P3");
  clock->mono += 61s;
  EXPECT_EQ(check(), checked("乙", 2, 2));  // due: (2 + 1) mod 2
  leave("P2");
  EXPECT_EQ(check(), checked("甲", 1, 1));  // not due: position 0
}

TEST_F(SwipeCheck, SwitchingStepsWithWrapAround) {
  EXPECT_EQ(switchTo("next"), "{\"message\":\"当前没有用户，请等待刷卡\",\"success\":false}\n");
  EXPECT_EQ(switchTo("Next"), "{\"message\":\"无效的方向参数\",\"success\":false}\n");
  insertRow("P1", "甲", nullptr);
  EXPECT_EQ(switchTo("prev"), switched("甲", 1, 1));
  EXPECT_EQ(switchTo("next"), switched("甲", 1, 1));
  insertRow("P2", "乙", nullptr);
  insertRow("P3", "丙", nullptr);
  EXPECT_EQ(switchTo("prev"), switched("丙", 3, 3));
  EXPECT_EQ(switchTo("next"), switched("甲", 1, 3));
  insertRow("P4", "丁", nullptr);
  EXPECT_EQ(switchTo("prev"), "{\"message\":\"未找到会员信息: 丁\",\"success\":false}\n");
  EXPECT_NE(shownProfile().find("\"analysis_period\":1"), std::string::npos);
}
