// The swipe check and user switching on fake data sources and a clock the tests step.

#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "display/web_app.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct FakeCards : PendingCards {
  std::vector<CardRecord> list;
  std::optional<std::string> failure;
  int reads = 0;
  Result<std::vector<CardRecord>> GetAllPendingCardRecords() override {
    ++reads;
    if (failure) return std::unexpected(wrapError("查询刷卡记录失败: ", *failure));
    return list;
  }
};

struct FakeSeats : SeatWatch {
  std::map<std::string, bool> seated, gone;  // by paper ID
  std::deque<Result<bool>> scriptedSeated;   // answers that come first, one per call
  Result<bool> CheckUserJustLoggedIn(const std::string& paper, const std::string&,
                                     std::chrono::system_clock::time_point) override {
    if (!scriptedSeated.empty()) {
      auto r = scriptedSeated.front();
      scriptedSeated.pop_front();
      return r;
    }
    return seated[paper];
  }
  Result<bool> CheckUserJustLoggedOut(const std::string& paper, const std::string&) override { return gone[paper]; }
};

struct FakeMembers : MemberDirectory {
  std::map<std::string, int64_t> ids;  // paper ID → member id
  bool down = false;                   // every lookup fails as a lost connection does
  std::string lastStore;
  Result<Member> FindMemberByPaperIDAndRealName(const std::string& paper, const std::string&,
                                                const std::string& store) override {
    lastStore = store;
    auto it = ids.find(paper);
    if (down) return std::unexpected(wrapError("查询会员信息失败: ", "Lost connection to server during query"));
    if (it == ids.end()) {
      Error none = wrapError("未找到会员信息: ", "sql: no rows in result set");
      none.kind = ErrorKind::NotFound;
      return std::unexpected(none);
    }
    Member m;
    m.ID = it->second;
    return m;
  }
};

struct FakeProfiles : ProfileSource {
  std::set<int64_t> failing;
  std::vector<int64_t> fetched;
  Result<ProfileResponse> GetUserProfileWithAuth(int64_t id, const std::string&, const std::string&,
                                                 const std::string&) override {
    fetched.push_back(id);
    if (failing.count(id)) return std::unexpected(wrapError("认证失败: ", "登录失败: 密码错误"));
    ProfileResponse r;
    r.Success = true;
    r.Data.AnalysisPeriod = id;  // tells the profiles apart
    return r;
  }
};

struct SteppedClock : Clock {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point monotonicNow() override { return mono; }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
};

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = Logger::NewLogger(dir.file("app.log"));
    logger->SetLevel(LevelInfo);
    auto cfg = std::make_shared<Config>();
    cfg->StoreID = "store-9";
    cfg->Backend.Auth = {"boss", "pw"};
    app = std::make_unique<WebApp>(DisplaySources{cards, members, profiles, seats}, cfg, logger, clock);
  }

  std::string check(std::string* contentType = nullptr) {
    httplib::Request req;
    httplib::Response res;
    app->handleCheck(req, res);
    if (contentType) *contentType = res.get_header_value("Content-Type");
    return res.body;
  }
  std::string switchUser(const std::string& direction, bool withParam = true) {
    httplib::Request req;
    if (withParam) req.params.emplace("direction", direction);
    httplib::Response res;
    app->handleSwitchUser(req, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return res.body;
  }
  int64_t shownProfile() {
    httplib::Request req;
    httplib::Response res;
    app->handleProfile(req, res);
    auto at = res.body.find("\"analysis_period\":");
    if (at == std::string::npos) return -1;
    return std::stoll(res.body.substr(at + 18));
  }
  static CardRecord holder(const std::string& paper, const std::string& name) { return {paper, name, ""}; }
  static std::string loaded(const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"已加载 " + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" +
           std::to_string(total) + "}}\n";
  }
  const std::string waiting =
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,\"total\":0}}\n";

  TempDir dir;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<FakeCards> cards = std::make_shared<FakeCards>();
  std::shared_ptr<FakeSeats> seats = std::make_shared<FakeSeats>();
  std::shared_ptr<FakeMembers> members = std::make_shared<FakeMembers>();
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>();
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::unique_ptr<WebApp> app;
};

}  // namespace

TEST_F(CheckTest, RotatesOncePerMinuteStrictlyAfterSixtySeconds) {
  cards->list = {holder("A1", "张三"), holder("B2", "李四")};
  members->ids = {{"A1", 11}, {"B2", 22}};
  std::string type;
  // The first check of a new WebApp rotates at once: position 1.
  EXPECT_EQ(check(&type), loaded("李四", 2, 2));
  EXPECT_EQ(type, "text/plain; charset=utf-8");
  EXPECT_EQ(members->lastStore, "store-9");
  EXPECT_EQ(shownProfile(), 22);
  clock->mono += 30s;
  EXPECT_EQ(check(), waiting);
  clock->mono += 30s;  // exactly 60 s: not yet
  EXPECT_EQ(check(), waiting);
  clock->mono += 1ns;
  EXPECT_EQ(check(), loaded("张三", 1, 2));
  clock->mono += 61s;
  EXPECT_EQ(check(), loaded("李四", 2, 2));
  EXPECT_EQ(profiles->fetched, (std::vector<int64_t>{22, 11, 22}));
  EXPECT_NE(dir.path(), "");
}

TEST_F(CheckTest, LoneHolderIsLoadedOnceAndRotationKeepsPositionZero) {
  cards->list = {holder("A1", "张三")};
  members->ids = {{"A1", 11}};
  EXPECT_EQ(check(), loaded("张三", 1, 1));
  for (int i = 0; i < 3; ++i) {
    clock->mono += 90s;
    EXPECT_EQ(check(), waiting);
  }
  EXPECT_EQ(profiles->fetched.size(), 1u);
}

TEST_F(CheckTest, SeatedOrGoneCustomerIsDroppedAndTheNextOneLoaded) {
  cards->list = {holder("A1", "张三"), holder("B2", "李四")};
  members->ids = {{"A1", 11}, {"B2", 22}};
  EXPECT_EQ(check(), loaded("李四", 2, 2));
  seats->seated["B2"] = true;
  cards->list = {holder("A1", "张三")};
  EXPECT_EQ(check(), loaded("张三", 1, 1));  // no rotation due: first in line
  seats->gone["A1"] = true;
  cards->list = {};
  EXPECT_EQ(check(), waiting);
  httplib::Request req;
  httplib::Response res;
  app->handleProfile(req, res);
  EXPECT_EQ(res.body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
  EXPECT_EQ(app->displayState().lastCardHash, "");
}

TEST_F(CheckTest, FailedLookupOrFetchIsNotRepeatedButTheShownCustomerComesBack) {
  cards->list = {holder("X1", "王五")};
  members->ids = {{"X1", 33}};
  EXPECT_EQ(check(), loaded("王五", 1, 1));
  // A non-member joins the queue; rotation reaches the newcomer.
  cards->list = {holder("X1", "王五"), holder("Y2", "<b>赵&六</b>")};
  clock->mono += 61s;
  EXPECT_EQ(check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: \\u003cb\\u003e赵\\u0026六\\u003c/b\\u003e\","
                     "\"success\":true}\n");
  EXPECT_EQ(shownProfile(), 33);  // still the customer shown before
  EXPECT_EQ(check(), loaded("王五", 1, 2));

  // A lone card holder whose fetch fails: answered once, then waiting.
  cards->list = {holder("Z3", "孙七")};
  members->ids["Z3"] = 77;
  profiles->failing = {77};
  clock->mono += 61s;
  EXPECT_EQ(check(), "{\"hasProfile\":false,\"message\":\"获取画像失败: 认证失败: 登录失败: 密码错误\",\"success\":true}\n");
  EXPECT_EQ(check(), waiting);
  EXPECT_EQ(std::count(profiles->fetched.begin(), profiles->fetched.end(), 77), 1);
}

// A member database that fails says nothing about membership: the check answers the failure
// with its cause, logs it, and looks the same card holder up again at the next check; a switch
// answers the failure too.
TEST_F(CheckTest, FailedMemberLookupIsAnsweredAsAFailureAndTriedAgain) {
  cards->list = {holder("M1", "周八")};
  members->ids = {{"M1", 81}};
  members->down = true;
  const std::string failed =
      "{\"hasProfile\":false,\"message\":\"查询会员信息失败: Lost connection to server during query\",\"success\":true}\n";
  EXPECT_EQ(check(), failed);
  EXPECT_EQ(check(), failed) << "the same card holder is looked up again";
  EXPECT_EQ(shownProfile(), -1);
  EXPECT_EQ(switchUser("next"), "{\"message\":\"查询会员信息失败: Lost connection to server during query\",\"success\":false}\n");

  members->down = false;
  EXPECT_EQ(check(), loaded("周八", 1, 1));
  EXPECT_EQ(shownProfile(), 81);
  EXPECT_EQ(check(), waiting);
  const std::string log = ReadWholeFile(dir.file("app.log")).value_or("");
  EXPECT_NE(log.find("ERROR: 会员数据库查询失败，下次检查时重试: 查询会员信息失败: Lost connection"), std::string::npos) << log;
  EXPECT_EQ(log.find("未找到会员信息"), std::string::npos) << log;
}

TEST_F(CheckTest, UnreadableListAnswersFailureAndKeepsTheDisplay) {
  cards->list = {holder("A1", "张三")};
  members->ids = {{"A1", 11}};
  check();
  cards->failure = "connection refused";
  EXPECT_EQ(check(), "{\"message\":\"查询刷卡记录失败: connection refused\",\"success\":false}\n");
  EXPECT_EQ(shownProfile(), 11);
}

TEST_F(CheckTest, SameCandidateIsTestedAgainForSeatedAfterAFailedFirstTest) {
  cards->list = {holder("A1", "张三")};
  members->ids = {{"A1", 11}};
  check();
  // The first test fails (logged, ignored), the retest in the same check says seated.
  seats->scriptedSeated = {std::unexpected(makeError("timeout")), true};
  EXPECT_EQ(check(), "{\"hasProfile\":false,\"message\":\"用户已上机，缓存已清除\",\"success\":true}\n");
  seats->scriptedSeated = {false};
  EXPECT_EQ(check(), loaded("张三", 1, 1));  // the hash was cleared: a new candidate
  seats->gone["A1"] = true;
  seats->scriptedSeated = {false, false};
  // Step 2 sees the leave already: the answer is waiting with nobody pending.
  cards->list = {};
  EXPECT_EQ(check(), waiting);
}

TEST_F(CheckTest, ShrunkListBringsTheIndexBack) {
  cards->list = {holder("A", "a"), holder("B", "b"), holder("C", "c")};
  members->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  check();  // rotation to 1
  clock->mono += 61s;
  check();  // rotation to 2
  EXPECT_EQ(app->displayState().currentUserIndex, 2);
  seats->gone["C"] = true;
  cards->list = {holder("A", "a"), holder("B", "b")};
  EXPECT_EQ(check(), loaded("a", 1, 2));  // not due: position 0
  clock->mono += 61s;
  EXPECT_EQ(check(), loaded("b", 2, 2));  // due: (0 + 1) mod 2
}

TEST_F(CheckTest, SwitchStepsWithWrapAroundAndReportsFailuresAsFailures) {
  for (auto [value, present] : {std::pair<const char*, bool>{"", false}, {"", true}, {"Next", true},
                                {"previous", true}, {"next ", true}}) {
    EXPECT_EQ(switchUser(value, present), "{\"message\":\"无效的方向参数\",\"success\":false}\n");
  }
  EXPECT_EQ(cards->reads, 0);
  EXPECT_EQ(switchUser("next"), "{\"message\":\"当前没有用户，请等待刷卡\",\"success\":false}\n");

  cards->list = {holder("A", "甲"), holder("B", "乙"), holder("C", "丙")};
  members->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  auto switched = [](const std::string& name, int current) {
    return "{\"hasProfile\":true,\"message\":\"已切换到 " + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":true,\"total\":3}}\n";
  };
  EXPECT_EQ(switchUser("prev"), switched("丙", 3));
  EXPECT_EQ(switchUser("next"), switched("甲", 1));
  EXPECT_EQ(shownProfile(), 1);

  members->ids.erase("B");
  EXPECT_EQ(switchUser("next"), "{\"message\":\"未找到会员信息: 乙\",\"success\":false}\n");
  EXPECT_EQ(shownProfile(), 1);
  // The next check, within the minute, finds 甲 again with a hash that moved away: reload.
  clock->mono += 0s;
  cards->list = {holder("A", "甲"), holder("B", "乙"), holder("C", "丙")};
  std::string first = check();  // first check of this WebApp: rotation is due from index 1
  EXPECT_EQ(first, loaded("丙", 3, 3));

  cards->list = {holder("A", "甲")};
  EXPECT_EQ(switchUser("prev"),
            "{\"hasProfile\":true,\"message\":\"已切换到 甲 的画像\",\"success\":true,\"userCount\":{\"current\":1,"
            "\"show\":false,\"total\":1}}\n");

  profiles->failing = {1};
  EXPECT_EQ(switchUser("next"), "{\"message\":\"获取画像失败: 认证失败: 登录失败: 密码错误\",\"success\":false}\n");
  cards->failure = "down";
  EXPECT_EQ(switchUser("next"), "{\"message\":\"获取用户列表失败: 查询刷卡记录失败: down\",\"success\":false}\n");
}

TEST_F(CheckTest, SwitchLeavesTheRotationClockSoTheNextRotationFollowsOnTime) {
  cards->list = {holder("A", "甲"), holder("B", "乙"), holder("C", "丙")};
  members->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_EQ(check(), loaded("乙", 2, 3));  // rotation at t0
  clock->mono += 50s;
  switchUser("next");  // to 丙 at position 2
  clock->mono += 5s;
  EXPECT_EQ(check(), waiting);  // 丙 kept within the minute
  clock->mono += 6s;            // 61 s after the rotation
  EXPECT_EQ(check(), loaded("甲", 1, 3));
}
