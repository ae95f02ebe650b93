// The swipe check and user switching on the real data sources: the SQL against the sandbox
// MariaDB, the back office's session cookie and time-outs, a connection killed mid-lookup. The
// rules themselves (rotation, a shrunk list, busy while a load is in flight) are tabled on fakes
// in tests/unit/customer_display_test.cpp; here a clock the test steps, answers byte for byte.

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "display/routes.h"
#include "support/display_app.h"
#include "support/fake_backoffice.h"
#include "support/fake_display_sources.h"
#include "support/mysql_fixture.h"
#include "support/wait_until.h"
#include "support/test_log.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

class SwipeCheck : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers(
        "(1, '甲', 'P1', '1', 'store-1', 1.00, 0), (2, '乙', 'P2', '2', 'store-1', NULL, 0),"
        "(3, '丙', 'P3', '3', 'store-1', 3.00, 0), (4, '丁', 'P4', '4', 'elsewhere', 4.00, 0)");
    backoffice_.SetHandler([this](const FakeBackoffice::Request& r) {
      FakeBackoffice::Reply reply;
      if (r.path.ends_with("/api/auth/login.php")) {
        reply.body = R"({"success":true})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=s; Path=/"}};
        return reply;
      }
      // A fetch is served only with the session the login set.
      if (r.Header("Cookie").find("PHPSESSID=s") == std::string::npos) {
        reply.status = 401;
        reply.body = "no session";
        return reply;
      }
      const std::string id = r.target.substr(r.target.find("user_id=") + 8);
      ++fetches_[id];
      // Taken, and not answered until well past the client's 10 s.
      if (id == stalls_once_ && stalled_fetches_++ == 0) reply.delay = 13s;
      if (failing_.count(id)) {
        reply.status = 403;
        reply.body = "not yours";
        return reply;
      }
      if (busy_.count(id) && busy_[id]-- > 0) {
        reply.status = 503;
        reply.body = "upstream down";
        return reply;
      }
      reply.body = R"({"success":true,"data":{"analysis_period":)" + id + "}}";
      return reply;
    });
    app_ = NewSandboxDisplayApp(backoffice_, log_.Get(), clock_);
    ASSERT_TRUE(app_);
  }

  std::string Check() { return AnswerBody(*app_, HandleCheck); }
  std::string SwitchTo(const char* direction) {
    RouteRequest req;
    req.params.emplace("direction", direction);
    return AnswerBody(*app_, HandleSwitchUser, req);
  }
  std::string ShownProfile() { return AnswerBody(*app_, HandleProfile); }
  static std::string Loaded(const std::string& verb, const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"" + verb + name +
           " 的画像\",\"success\":true,\"userCount\":{\"current\":" + std::to_string(current) +
           ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" + std::to_string(total) + "}}\n";
  }
  static std::string Checked(const std::string& name, int current, int total) {
    return Loaded("已加载 ", name, current, total);
  }
  static std::string Switched(const std::string& name, int current, int total) {
    return Loaded("已切换到 ", name, current, total);
  }
  void Seat(const char* paper) {
    SandboxExec(SandboxBillingDatabase(),
                std::string("UPDATE t_sys_online_user SET client_name = 'PC-01' WHERE paper_id = '") + paper + "'");
  }
  void Leave(const char* paper) {
    SandboxExec(SandboxBillingDatabase(),
                std::string("DELETE FROM t_sys_online_user WHERE paper_id = '") + paper + "'");
  }

  const std::string waiting_ =
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
      "\"total\":0}}\n";
  TestLog log_{LogLevel::kInfo};
  FakeBackoffice backoffice_;
  std::map<std::string, int> fetches_;
  std::set<std::string> failing_;    // refused for good
  std::map<std::string, int> busy_;  // answered 503 this many times, then served
  std::string stalls_once_;          // the member whose first fetch goes unanswered
  // Atomic because the server's thread raises it while the test polls it.
  std::atomic<int> stalled_fetches_{0};
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  // Declared last and so destroyed first, while the clock, server and logger it was given still
  // exist.
  std::unique_ptr<WebApp> app_;
};

}  // namespace

// Both holders wait (no client, or an empty one) in the order the billing database lists them.
TEST_F(SwipeCheck, RotatesBetweenWaitingHoldersOnceAMinute) {
  InsertRow("P1", "甲", nullptr);
  InsertRow("P2", "乙", "");
  EXPECT_EQ(Check(), Checked("乙", 2, 2));
  EXPECT_NE(ShownProfile().find("\"analysis_period\":2"), std::string::npos);
  clock_->Advance(61s);
  EXPECT_EQ(Check(), Checked("甲", 1, 2));
  EXPECT_EQ(fetches_, (std::map<std::string, int>{{"1", 1}, {"2", 1}}));
}

TEST_F(SwipeCheck, SeatedOrVanishedCustomersAreDropped) {
  InsertRow("P1", "甲", nullptr);
  InsertRow("P2", "乙", nullptr);
  EXPECT_EQ(Check(), Checked("乙", 2, 2));
  Seat("P2");
  EXPECT_EQ(Check(), Checked("甲", 1, 1));
  EXPECT_NE(log_.Text().find("INFO: 检测到缓存的用户已上机，清除缓存: *\n"), std::string::npos);
  Leave("P1");
  EXPECT_EQ(Check(), waiting_);
  EXPECT_NE(log_.Text().find("INFO: 检测到缓存的用户已下机，清除缓存: *\n"), std::string::npos);
  EXPECT_EQ(ShownProfile(), "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
}

// A member of another store is no member here; a fetch the back office refuses (403) is its
// answer. Each is answered once and not asked again while the card holder waits.
TEST_F(SwipeCheck, NonMembersAndRefusedFetchesAreAnsweredOnce) {
  InsertRow("P4", "丁", nullptr);
  EXPECT_EQ(Check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: 丁\",\"success\":true}\n");
  EXPECT_EQ(Check(), waiting_);
  Leave("P4");

  InsertRow("P3", "丙", nullptr);
  failing_ = {"3"};
  std::string failed = Check();
  EXPECT_TRUE(failed.starts_with("{\"hasProfile\":false,\"message\":\"获取画像失败: ")) << failed;
  EXPECT_TRUE(failed.ends_with("\",\"success\":true}\n")) << failed;
  EXPECT_EQ(Check(), waiting_);
  clock_->Advance(30s);
  EXPECT_EQ(Check(), waiting_);
  EXPECT_EQ(fetches_["3"], 1);
}

// A back office in passing trouble (503) is asked again while the customer waits: the failed
// try answers as any failed fetch does, and the customer is shown by the try after the poll.
TEST_F(SwipeCheck, AFetchThatMetAPassingFaultIsTriedAgain) {
  InsertRow("P1", "甲", nullptr);
  busy_["1"] = 1;
  EXPECT_EQ(Check(),
            "{\"hasProfile\":false,\"message\":\"获取画像失败: API请求失败，状态码: 503, 响应: upstream down\","
            "\"success\":true}\n");
  EXPECT_EQ(Check(), waiting_);
  // The back office answers its probe: the fault was passing, and the try follows the spacing.
  EXPECT_TRUE(WaitUntilWorking(*app_, DataSource::kBackoffice));
  clock_->Advance(3s);
  EXPECT_EQ(Check(), Checked("甲", 1, 1));
  EXPECT_EQ(fetches_["1"], 2);
}

// The member database's connection killed while the lookup waits on it: the check answers the
// failure, not "未找到会员信息", and the first check after the poll period loads that customer.
TEST_F(SwipeCheck, ALookupCutOffIsAFailureAndTheCustomerIsLoadedByALaterCheck) {
  InsertRow("P1", "甲", nullptr);
  // The lookup waits behind this lock until the killer below cuts its connection.
  std::thread locker(
      [] { SandboxExec(SandboxMemberDatabase(), "LOCK TABLES users WRITE; SELECT SLEEP(3); UNLOCK TABLES"); });
  std::atomic<bool> killed{false};
  std::thread killer([&killed] {
    killed = WaitUntil(
        [] {
          auto waiting = SandboxExec(SandboxMemberDatabase(),
                                     "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'tidewell' "
                                     "AND ID <> CONNECTION_ID() AND INFO LIKE '%FROM users%'");
          if (waiting.empty()) return false;
          SandboxExec(SandboxMemberDatabase(), "KILL " + waiting[0][0]);
          return true;
        },
        4s, 20ms);
  });
  // The locker sleeping holds the lock.
  EXPECT_TRUE(WaitUntil(
      [] {
        return !SandboxExec(SandboxMemberDatabase(),
                            "SELECT ID FROM information_schema.PROCESSLIST "
                            "WHERE INFO = 'SELECT SLEEP(3)' AND STATE = 'User sleep'")
                    .empty();
      },
      3s, 20ms))
      << "the table was not locked";
  const std::string answer = Check();
  killer.join();
  locker.join();
  ASSERT_TRUE(killed);
  EXPECT_TRUE(answer.starts_with("{\"hasProfile\":false,\"message\":\"查询会员信息失败: ")) << answer;
  EXPECT_TRUE(answer.ends_with("\",\"success\":true}\n")) << answer;
  EXPECT_NE(log_.Text().find("ERROR: 会员数据库查询失败，稍后重试: 查询会员信息失败: "), std::string::npos)
      << log_.Text();

  EXPECT_EQ(Check(), waiting_);
  clock_->Advance(3s);
  EXPECT_EQ(Check(), Checked("甲", 1, 1));
  EXPECT_EQ(fetches_["1"], 1);
}

TEST_F(SwipeCheck, SwitchingStepsWithWrapAround) {
  EXPECT_EQ(SwitchTo("next"), "{\"message\":\"当前没有用户，请等待刷卡\",\"success\":false}\n");
  // The direction is case-sensitive, and a wrong one is refused before the list is looked at: no
  // customer is present here, yet the answer is about the parameter.
  EXPECT_EQ(SwitchTo("Next"), "{\"message\":\"无效的方向参数\",\"success\":false}\n");
  InsertRow("P1", "甲", nullptr);
  EXPECT_EQ(SwitchTo("prev"), Switched("甲", 1, 1));
  EXPECT_EQ(SwitchTo("next"), Switched("甲", 1, 1));
  InsertRow("P2", "乙", nullptr);
  InsertRow("P3", "丙", nullptr);
  // From position 0 back by one wraps to the end: (0 - 1 + 3) mod 3 = 2, the third.
  EXPECT_EQ(SwitchTo("prev"), Switched("丙", 3, 3));
  EXPECT_EQ(SwitchTo("next"), Switched("甲", 1, 3));
  InsertRow("P4", "丁", nullptr);
  // The step wraps to 丁 at position 3, whose lookup fails, so the profile shown before stays.
  EXPECT_EQ(SwitchTo("prev"), "{\"message\":\"未找到会员信息: 丁\",\"success\":false}\n");
  EXPECT_NE(ShownProfile().find("\"analysis_period\":1"), std::string::npos);
}

// A back office that takes the connection and then says nothing: the switch that ran into it
// waits for the client's time-out, and nothing else waits behind it.
TEST_F(SwipeCheck, ABackOfficeThatNeverAnswersHoldsUpNoOtherRequest) {
  stalls_once_ = "2";
  InsertRow("P1", "甲", nullptr);
  ASSERT_EQ(Check(), Checked("甲", 1, 1));
  InsertRow("P2", "乙", nullptr);

  auto stalled = std::async(std::launch::async, [&] { return SwitchTo("next"); });
  WaitUntil([this] { return stalled_fetches_.load() != 0; }, 5s);
  ASSERT_EQ(stalled_fetches_.load(), 1);

  auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    std::string body = call();
    return std::pair{body, std::chrono::steady_clock::now() - start};
  };
  const auto [profile, profile_took] = timed([&] { return ShownProfile(); });
  EXPECT_LT(profile_took, 1s);
  EXPECT_NE(profile.find("\"analysis_period\":1"), std::string::npos) << profile;

  // A check and a switch meanwhile answer busy within the display's wait.
  const auto [checked, check_took] = timed([&] { return Check(); });
  EXPECT_LT(check_took, 3s);
  EXPECT_EQ(checked, "{\"message\":\"正在加载其他客户的画像，请稍后再试\",\"success\":false}\n");
  const auto [switched, switch_took] = timed([&] { return SwitchTo("prev"); });
  EXPECT_LT(switch_took, 3s);
  EXPECT_EQ(switched, "{\"message\":\"正在加载其他客户的画像，本次切换未执行，请稍后再试\",\"success\":false}\n");

  // The stalled switch ends with the client's time-out, as a failed fetch.
  const std::string failed = stalled.get();
  EXPECT_TRUE(failed.starts_with("{\"message\":\"获取画像失败: ")) << failed;
  EXPECT_TRUE(failed.ends_with(": 连接超时，服务器无响应 (28)\",\"success\":false}\n")) << failed;
  // The back office answers again (its probe says so): the next switch loads 乙.
  EXPECT_TRUE(WaitUntilWorking(*app_, DataSource::kBackoffice));
  EXPECT_EQ(SwitchTo("next"), Switched("甲", 1, 2));
  EXPECT_EQ(SwitchTo("next"), Switched("乙", 2, 2));
  EXPECT_NE(ShownProfile().find("\"analysis_period\":2"), std::string::npos);
}

}  // namespace tidewell
