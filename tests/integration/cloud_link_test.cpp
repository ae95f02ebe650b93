// The member database and the back office as a café reaches them: a round trip away, behind
// gateways that forget idle connections without a word, on links that reset now and then. A
// relay on loopback plays the way; the sandbox MariaDB and a fake back office stand at its end.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "display/routes.h"
#include "sources/mysql_member_service.h"
#include "sources/mysql_pool.h"
#include "support/display_app.h"
#include "support/fake_backoffice.h"
#include "support/fake_display_sources.h"
#include "support/mysql_fixture.h"
#include "support/net_relay.h"
#include "support/stepped_pool_clock.h"
#include "support/wait_until.h"
#include "support/test_log.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

constexpr auto kRoundTrip = 40ms;

const std::string kWaiting =
    "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
    "\"total\":0}}\n";

std::string Loaded(const std::string& name) {
  return "{\"hasProfile\":true,\"message\":\"已加载 " + name +
         " 的画像\",\"success\":true,\"userCount\":{\"current\":1,\"show\":false,\"total\":1}}\n";
}

void Arrive(const char* paper, const char* name) {
  SandboxExec(SandboxBillingDatabase(), std::string("INSERT INTO t_sys_online_user (paper_id, real_name, client_name) "
                                                    "VALUES ('") +
                                            paper + "', '" + name + "', NULL)");
}

void LeaveAll() { SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user"); }

// A café's display on the sandbox: the billing database at the counter, the member database and
// the back office across relays.
class CloudLink : public ::testing::Test {
 protected:
  void SetUp() override {
    LeaveAll();
    SeedMembers("(1, '甲', 'P1', '1', 'store-1', 1.00, 0), (2, '乙', 'P2', '2', 'store-1', 2.00, 0)");
    backoffice_.SetHandler([this](const FakeBackoffice::Request& r) {
      FakeBackoffice::Reply reply;
      if (r.path.ends_with("/api/auth/login.php")) {
        ++logins_;
        reply.body = refuse_login_ ? R"({"success":false,"message":"密码错误"})" : R"({"success":true})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=s; Path=/"}};
        return reply;
      }
      reply.body = R"({"success":true,"data":{}})";
      return reply;
    });
    ASSERT_TRUE(member_link_.Ready()) << member_link_.Failure();
    ASSERT_TRUE(backoffice_link_.Ready()) << backoffice_link_.Failure();
  }
  void TearDown() override { LeaveAll(); }

  std::unique_ptr<WebApp> NewApp(const PoolLifetimes& lifetimes, std::shared_ptr<Clock> clock) {
    Config cfg = SandboxDisplayConfig("http://127.0.0.1:" + std::to_string(backoffice_link_.Port()) + "/");
    cfg.database.members.port = member_link_.Port();
    return NewDisplayApp(cfg, lifetimes, log_.Get(), std::move(clock));
  }

  static RelayOptions Way(int handshake_round_trips) {
    RelayOptions way;
    way.round_trip = kRoundTrip;
    way.handshake_round_trips = handshake_round_trips;
    return way;
  }

  TestLog log_{LogLevel::kInfo};
  FakeBackoffice backoffice_;
  std::atomic<int> logins_{0};
  std::atomic<bool> refuse_login_{false};
  NetRelay member_link_{"127.0.0.1", static_cast<int>(SandboxPort()), Way(1)};
  // TCP and TLS handshakes before the first byte, as the real back office costs.
  NetRelay backoffice_link_{"127.0.0.1", backoffice_.Port(), Way(2)};
};

}  // namespace

// A quiet spell longer than the gateways' memory: the member pool's connection is kept alive
// by its pings, the back office's is not trusted after its idle bound, and the next customer is
// loaded at the first try — a request sent into a forgotten connection would have ended in the
// 10 s time-out and a failure answer instead. The pools' spell is five seconds on their clock,
// stepped every half second of real time: libcurl counts the back office's idle bound (1 s, so a
// connection idle for 2 s is not reused) in whole seconds of real time, as the relays count theirs.
TEST_F(CloudLink, AfterAQuietSpellTheNextCustomerIsLoadedAtOnce) {
  constexpr auto kRealSecond = 500ms;
  RelayOptions forgetful = Way(1);
  forgetful.forget_idle_after = 3 * kRealSecond;
  member_link_.SetOptions(forgetful);
  // Sooner than the fake back office closes an idle connection itself (2 s): its close is
  // swallowed like everything else, and the client never learns of it.
  forgetful.handshake_round_trips = 2;
  forgetful.forget_idle_after = 1s;
  backoffice_link_.SetOptions(forgetful);
  auto pool_clock = std::make_shared<SteppedPoolClock>();
  PoolLifetimes lifetimes;
  lifetimes.keepalive = 1s;
  lifetimes.max_idle = 1s;
  lifetimes.clock = pool_clock;
  auto app = NewApp(lifetimes, std::make_shared<SystemClock>());
  ASSERT_TRUE(app);
  WaitForFirstProbes(*app);
  const size_t member_connections = member_link_.Accepted();
  const size_t backoffice_connections = backoffice_link_.Accepted();

  Arrive("P1", "甲");
  ASSERT_EQ(AnswerBody(*app, HandleCheck), Loaded("甲"));
  // The login and the profile request rode on the connection the probe had just made.
  EXPECT_EQ(backoffice_link_.Accepted(), backoffice_connections);
  LeaveAll();
  ASSERT_EQ(AnswerBody(*app, HandleCheck), kWaiting);
  pool_clock->AwaitKeepers(2);  // the billing pool's and the member pool's

  QuietSpell(*pool_clock, 5s, kRealSecond);
  Arrive("P2", "乙");
  EXPECT_EQ(AnswerBody(*app, HandleCheck), Loaded("乙"));
  EXPECT_EQ(member_link_.Accepted(), member_connections + 1) << "the pinged connection should have served the lookup";
  EXPECT_EQ(backoffice_link_.Accepted(), backoffice_connections + 1)
      << "one new connection for the customer after the spell";
}

// The pool alone across a forgetful gateway: pings keep a connection, the idle bound replaces
// one, and without either the query runs into the dead connection and fails. The spell is five
// seconds on the pool's clock, each of them 150 ms of real time for the gateway, which forgets
// what carried nothing for three of them.
TEST_F(CloudLink, APooledConnectionIsKeptAliveOrNotTrustedAfterAQuietSpell) {
  constexpr auto kRealSecond = 150ms;
  struct Case {
    const char* name;
    std::chrono::seconds keepalive, max_idle;
    bool found;
    size_t connections;
  };
  const Case cases[] = {
      {"pinged", 1s, 30s, true, 1},
      {"idle bound", 30s, 2s, true, 2},
      {"neither", 30s, 30s, false, 1},
  };
  for (const Case& c : cases) {
    RelayOptions forgetful = Way(1);
    forgetful.forget_idle_after = 3 * kRealSecond;
    NetRelay link("127.0.0.1", static_cast<int>(SandboxPort()), forgetful);
    ASSERT_TRUE(link.Ready()) << link.Failure();
    DatabaseConfig db = SandboxMemberDatabase();
    db.port = link.Port();
    auto clock = std::make_shared<SteppedPoolClock>();
    auto pool = OpenPool(db, PoolLifetimes{c.keepalive, c.max_idle, 30min, clock});
    ASSERT_TRUE(pool.has_value());
    MysqlMemberService members(*pool);
    ASSERT_TRUE(members.FindStoreMember("P1", "甲", "store-1").has_value()) << c.name;
    clock->AwaitKeepers(1);

    QuietSpell(*clock, 5s, kRealSecond);
    auto found = members.FindStoreMember("P1", "甲", "store-1");
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (!found) {
      EXPECT_TRUE(IsTransientFault(found.error().kind)) << found.error().Message();
    }
    EXPECT_EQ(link.Accepted(), c.connections) << c.name;
  }
}

// A reset on the way costs the customer one failed try, answered as any failure is; the try
// after the page's next poll shows them.
TEST_F(CloudLink, AResetConnectionIsTriedAgainAndTheCustomerShown) {
  struct Case {
    const char* name;
    bool member_database;
    const char* failure_prefix;
  };
  const Case cases[] = {
      {"member database", true, "{\"hasProfile\":false,\"message\":\"查询会员信息失败: "},
      {"back office", false, "{\"hasProfile\":false,\"message\":\"获取画像失败: 认证失败: 登录请求失败: "},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<SteppedClock>();
    auto app = NewApp(PoolLifetimes{}, clock);
    ASSERT_TRUE(app);
    WaitForFirstProbes(*app);
    Arrive("P1", "甲");
    ASSERT_EQ(AnswerBody(*app, HandleCheck), Loaded("甲")) << c.name;
    LeaveAll();
    ASSERT_EQ(AnswerBody(*app, HandleCheck), kWaiting);

    NetRelay& link = c.member_database ? member_link_ : backoffice_link_;
    link.ResetOpen();
    link.ResetNext(1);
    Arrive("P2", "乙");
    const std::string failed = AnswerBody(*app, HandleCheck);
    EXPECT_TRUE(failed.starts_with(c.failure_prefix)) << c.name << ": " << failed;
    EXPECT_EQ(AnswerBody(*app, HandleCheck), kWaiting) << c.name;
    // The source's probe finds it answering at once: the fault was passing, and the customer is
    // tried again on the spacing.
    const DataSource source = c.member_database ? DataSource::kMembers : DataSource::kBackoffice;
    EXPECT_TRUE(WaitUntil([&] { return !app->Display().Health().Failing(source); }, 5s)) << c.name;
    clock->Advance(3s);
    EXPECT_EQ(AnswerBody(*app, HandleCheck), Loaded("乙")) << c.name;
    LeaveAll();
  }
}

// A refused login is the back office's answer: it is shown once and not asked again while the
// customer waits.
TEST_F(CloudLink, ARefusedLoginIsNotRepeated) {
  refuse_login_ = true;
  auto clock = std::make_shared<SteppedClock>();
  auto app = NewApp(PoolLifetimes{}, clock);
  ASSERT_TRUE(app);
  WaitForFirstProbes(*app);
  Arrive("P1", "甲");
  EXPECT_EQ(AnswerBody(*app, HandleCheck),
            "{\"hasProfile\":false,\"message\":\"获取画像失败: 认证失败: 登录失败: 密码错误\",\"success\":true}\n");
  for (auto step : {3s, 6s, 12s, 24s, 30s, 30s}) {
    clock->Advance(step);
    EXPECT_EQ(AnswerBody(*app, HandleCheck), kWaiting);
  }
  EXPECT_EQ(AnswerBody(*app, HandleHealth),
            "{\"notice\":\"\",\"profile_state\":\"none\",\"sources\":[],\"success\":true}\n");
  EXPECT_EQ(logins_, 1);
}

// The vendor's cloud away — the member database and the back office together, refusing or
// silent — while a lone customer waits at the counter. Checks answer at once throughout, in
// words that name the sources; nobody asks them for the customer while they fail, only their
// probes; and the customer is shown within a few seconds of their return, however long the
// outage was, although the tries' spacing has grown to its cap by then. The last case is ten
// minutes at the field's spacing, scaled down with the probe's period.
TEST_F(CloudLink, ALoneCustomerSwipedDuringAnOutageIsShownSoonAfterTheReturn) {
  struct Case {
    const char* name;
    Outage outage;
    std::chrono::milliseconds length;
    RetrySpacing spacing;
    std::chrono::milliseconds probe_period;
  };
  const Case cases[] = {
      {"refused 1 s", Outage::kRefusing, 1s, {3s, 30s}, 500ms},
      {"silent 1 s", Outage::kSilent, 1s, {3s, 30s}, 500ms},
      {"refused 8 s", Outage::kRefusing, 8s, {3s, 30s}, 500ms},
      {"silent ten minutes, scaled", Outage::kSilent, 5s, {25ms, 250ms}, 100ms},
  };
  for (const Case& c : cases) {
    DisplayTiming timing;
    timing.probe_period = c.probe_period;
    timing.retry_spacing = c.spacing;
    timing.watch_period = 50ms;
    Config cfg = SandboxDisplayConfig("http://127.0.0.1:" + std::to_string(backoffice_link_.Port()) + "/");
    cfg.database.members.port = member_link_.Port();
    auto app = NewDisplayApp(cfg, PoolLifetimes{}, log_.Get(), std::make_shared<SystemClock>(), timing);
    ASSERT_TRUE(app);
    WaitForFirstProbes(*app);
    // The page listens: the watcher runs its rounds.
    std::shared_ptr<WebApp> owner(app.get(), [](WebApp*) {});
    Arrive("P1", "甲");
    ASSERT_EQ(AnswerBody(*app, HandleCheck), Loaded("甲")) << c.name;
    LeaveAll();
    ASSERT_EQ(AnswerBody(*app, HandleCheck), kWaiting) << c.name;

    member_link_.SetOutage(c.outage);
    backoffice_link_.SetOutage(c.outage);
    const auto began = std::chrono::steady_clock::now();
    Arrive("P2", "乙");
    // The first try meets the outage. In a silent one it waits on connections that lead nowhere,
    // meanwhile the sources' probes find them silent and the panel hears of it; once they are
    // back, the try is given up rather than left to its 10 s time-outs.
    auto first_try = std::async(std::launch::async, [&] { return AnswerBody(*app, HandleCheck); });
    bool notice_seen = false;
    while (std::chrono::steady_clock::now() - began < c.length ||
           (c.outage == Outage::kSilent && !notice_seen && std::chrono::steady_clock::now() - began < 5s)) {
      notice_seen = notice_seen || AnswerBody(*app, HandleHealth).find("会员数据库") != std::string::npos;
      // The tries after the first ask nothing of the sources: they answer at once.
      if (first_try.wait_for(0s) == std::future_status::ready) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string answer = AnswerBody(*app, HandleCheck);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << c.name << answer;
      }
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(notice_seen) << c.name;
    const std::string health = AnswerBody(*app, HandleHealth);
    // 甲's profile is still on the panel, marked as a customer who left.
    EXPECT_NE(health.find("\"profile_state\":\"left\""), std::string::npos) << c.name << health;
    const int logins_during = logins_;

    member_link_.SetOutage(Outage::kNone);
    backoffice_link_.SetOutage(Outage::kNone);
    const auto returned = std::chrono::steady_clock::now();
    const std::string failed = first_try.get();
    EXPECT_TRUE(failed.starts_with("{\"hasProfile\":false,\"message\":\"查询会员信息失败: ")) << c.name << failed;
    EXPECT_LT(std::chrono::steady_clock::now() - returned, 6s) << c.name << ": the first try outlived the outage";
    auto listener = app->Listen();  // as the page's stream: the watcher loads the customer
    ASSERT_TRUE(listener);
    EXPECT_TRUE(
        WaitUntil([&] { return app->Display().State().shown_paper_id == std::optional<std::string>("P2"); }, 10s, 20ms))
        << c.name;
    EXPECT_EQ(logins_, logins_during + 1) << c.name;
    EXPECT_EQ(AnswerBody(*app, HandleHealth),
              "{\"notice\":\"\",\"profile_state\":\"current\",\"sources\":[],\"success\":true}\n")
        << c.name;
    listener.reset();
    (void)owner;
    LeaveAll();
  }
}

}  // namespace tidewell
