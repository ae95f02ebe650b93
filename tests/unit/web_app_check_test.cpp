// The swipe check and user switching on fake data sources and a clock the tests step.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "display/web_app.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Drives WebApp's handlers directly, without a server, and compares whole response bodies, so the
// exact JSON text is under test. The fixture and the WebApp share the same fake card, seat, member
// and profile sources; a test changes a fake or steps the clock between calls, and the next call
// sees it. A check picks one card holder by position, looks up the member, fetches the profile and
// shows it, and a switch does the same for the neighbouring position. The calls within a test
// build on each other, because position, shown customer and rotation time stay in the WebApp from
// one call to the next.
struct FakeCards : PendingCards {
  std::vector<CardRecord> list;
  std::optional<std::string> failure;
  // Counts failed reads too, so zero proves that a handler answered without touching the list.
  int reads = 0;
  Result<std::vector<CardRecord>> GetAllPendingCardRecords() override {
    ++reads;
    if (failure) return std::unexpected(WrapError("查询刷卡记录失败: ", *failure));
    return list;
  }
};

// Answers from the script while it has entries, then from the map. The script lets two calls
// within one check get different answers, which the map cannot do.
struct FakeSeats : SeatWatch {
  std::map<std::string, bool> seated, gone;  // by paper ID
  std::deque<Result<bool>> scripted_seated;   // answers that come first, one per call
  Result<bool> SeatedNow(const std::string& paper, const std::string&,
                                     std::chrono::system_clock::time_point) override {
    if (!scripted_seated.empty()) {
      auto r = scripted_seated.front();
      scripted_seated.pop_front();
      return r;
    }
    // A paper ID that no test has set is inserted as false here, so unknown customers count as not
    // seated. HasLeft relies on the same default.
    return seated[paper];
  }
  Result<bool> HasLeft(const std::string& paper, const std::string&) override { return gone[paper]; }
};

// Stands for three outcomes: a member, a card holder who is no member, and a database that cannot
// be asked.
struct FakeMembers : MemberDirectory {
  std::map<std::string, int64_t> ids;  // paper ID → member id
  bool down = false;                   // every lookup fails as a lost connection does
  std::string last_store;
  Result<Member> FindMemberByPaperIDAndRealName(const std::string& paper, const std::string&,
                                                const std::string& store) override {
    last_store = store;
    auto it = ids.find(paper);
    // Tested before the missing entry, so during an outage even an unknown paper ID gives the
    // connection error and not "not found".
    if (down) return std::unexpected(WrapError("查询会员信息失败: ", "Lost connection to server during query"));
    if (it == ids.end()) {
      Error none = WrapError("未找到会员信息: ", "sql: no rows in result set");
      // The kind sets a non-member apart from a broken lookup: the first is answered once and left
      // alone, the second is tried again at the next check.
      none.kind = ErrorKind::kNotFound;
      return std::unexpected(none);
    }
    Member m;
    m.id = it->second;
    return m;
  }
};

struct FakeProfiles : ProfileSource {
  std::set<int64_t> failing;
  // Filled before the failure test below, so failed fetches are counted as well; the tests use it
  // to prove that a fetch was not repeated.
  std::vector<int64_t> fetched;
  // While set, a fetch of this member waits until Release(), as a back office that takes the
  // request and says nothing would hold it.
  std::optional<int64_t> stall;
  std::mutex gate_lock;
  std::condition_variable gate;
  bool released = false;
  // Atomic because the test thread polls it without holding gate_lock.
  std::atomic<int> stalled_now{0};

  // The flag stays set, so a fetch that arrives after the release passes straight through.
  void Release() {
    std::lock_guard lock(gate_lock);
    released = true;
    gate.notify_all();
  }
  Result<ProfileResponse> GetUserProfileWithAuth(int64_t id, const std::string&, const std::string&,
                                                 const std::string&) override {
    if (stall == id) {
      // Raised before the wait: a test that sees 1 knows the request is inside the fetch and will
      // stay there until Release().
      ++stalled_now;
      std::unique_lock lock(gate_lock);
      // The predicate covers spurious wake-ups and a release that comes before the wait begins.
      gate.wait(lock, [this] { return released; });
      --stalled_now;
    }
    fetched.push_back(id);
    if (failing.count(id)) return std::unexpected(WrapError("认证失败: ", "登录失败: 密码错误"));
    ProfileResponse r;
    r.success = true;
    r.data.analysis_period = id;  // tells the profiles apart
    return r;
  }
};

// Monotonic time moves only when a test adds to mono, so limits can be hit to the nanosecond. Wall
// time stays real, as no test here depends on its value.
struct SteppedClock : Clock {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point MonotonicNow() override { return mono; }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
};

// Gives each test its own folder, fakes, clock and WebApp, so no position or shown profile carries
// over between tests.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = Logger::NewLogger(dir_.File("app.log"));
    // One test looks for an INFO line in this log, so the level has to let INFO through.
    logger_->SetLevel(LogLevel::kInfo);
    auto cfg = std::make_shared<Config>();
    cfg->store_id = "store-9";
    cfg->backend.auth = {"boss", "pw"};
    app_ = std::make_unique<WebApp>(DisplaySources{cards_, members_, profiles_, seats_}, cfg, logger_, clock_);
  }

  // Runs one check and returns the body; the content type is handed out only when a pointer is
  // given.
  std::string Check(std::string* content_type = nullptr) {
    httplib::Request req;
    httplib::Response res;
    app_->HandleCheck(req, res);
    if (content_type) *content_type = res.get_header_value("Content-Type");
    return res.body;
  }
  // With with_param false the parameter is absent altogether, which is a different request from
  // one with an empty value.
  std::string SwitchUser(const std::string& direction, bool with_param = true) {
    httplib::Request req;
    if (with_param) req.params.emplace("direction", direction);
    httplib::Response res;
    app_->HandleSwitchUser(req, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return res.body;
  }
  // Reads back the member id that FakeProfiles stored as the analysis period, or -1 when no
  // profile is shown.
  int64_t ShownProfile() {
    httplib::Request req;
    httplib::Response res;
    app_->HandleProfile(req, res);
    auto at = res.body.find("\"analysis_period\":");
    if (at == std::string::npos) return -1;
    // The searched key with its quotes and colon is 18 characters long, so the number starts
    // there; stoll stops at the first character that is no digit.
    return std::stoll(res.body.substr(at + 18));
  }
  static CardRecord Holder(const std::string& paper, const std::string& name) { return {paper, name, ""}; }
  // Builds the body of a successful check. current counts from 1, so position 1 of two holders is
  // Loaded(name, 2, 2), and show is true only when there is more than one holder to step through.
  static std::string Loaded(const std::string& name, int current, int total) {
    return "{\"hasProfile\":true,\"message\":\"已加载 " + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":" + (total > 1 ? "true" : "false") + ",\"total\":" +
           std::to_string(total) + "}}\n";
  }
  // The total is 0 even while card holders are listed: this body means that the check had nothing
  // new to load.
  const std::string waiting_ =
      "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,\"total\":0}}\n";

  // Declared first and so destroyed last: the log folder outlives the logger and the WebApp that
  // write to it.
  TempDir dir_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<FakeCards> cards_ = std::make_shared<FakeCards>();
  std::shared_ptr<FakeSeats> seats_ = std::make_shared<FakeSeats>();
  std::shared_ptr<FakeMembers> members_ = std::make_shared<FakeMembers>();
  std::shared_ptr<FakeProfiles> profiles_ = std::make_shared<FakeProfiles>();
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  std::unique_ptr<WebApp> app_;
};

}  // namespace

// Rotation steps (position + 1) mod count: from 0 to 1, then (1 + 1) mod 2 = 0, then 1 again. The
// limit itself is exclusive, so 60 s is too early and 60 s plus 1 ns is enough.
TEST_F(CheckTest, RotatesOncePerMinuteStrictlyAfterSixtySeconds) {
  cards_->list = {Holder("A1", "张三"), Holder("B2", "李四")};
  members_->ids = {{"A1", 11}, {"B2", 22}};
  std::string type;
  // The first check of a new WebApp rotates at once: position 1.
  EXPECT_EQ(Check(&type), Loaded("李四", 2, 2));
  EXPECT_EQ(type, "text/plain; charset=utf-8");
  EXPECT_EQ(members_->last_store, "store-9");
  EXPECT_EQ(ShownProfile(), 22);
  clock_->mono += 30s;
  EXPECT_EQ(Check(), waiting_);
  clock_->mono += 30s;  // exactly 60 s: not yet
  EXPECT_EQ(Check(), waiting_);
  clock_->mono += 1ns;
  EXPECT_EQ(Check(), Loaded("张三", 1, 2));
  clock_->mono += 61s;
  EXPECT_EQ(Check(), Loaded("李四", 2, 2));
  EXPECT_EQ(profiles_->fetched, (std::vector<int64_t>{22, 11, 22}));
  EXPECT_NE(dir_.Path(), "");
}

// Each step of 90 s makes a rotation due, but (0 + 1) mod 1 = 0 lands on the same holder, who is
// already loaded. The check must then answer waiting without a second fetch.
TEST_F(CheckTest, LoneHolderIsLoadedOnceAndRotationKeepsPositionZero) {
  cards_->list = {Holder("A1", "张三")};
  members_->ids = {{"A1", 11}};
  EXPECT_EQ(Check(), Loaded("张三", 1, 1));
  for (int i = 0; i < 3; ++i) {
    clock_->mono += 90s;
    EXPECT_EQ(Check(), waiting_);
  }
  EXPECT_EQ(profiles_->fetched.size(), 1u);
}

// No time passes in this test after the first check, so the replacements come from the shown
// customer being dropped and not from rotation.
TEST_F(CheckTest, SeatedOrGoneCustomerIsDroppedAndTheNextOneLoaded) {
  cards_->list = {Holder("A1", "张三"), Holder("B2", "李四")};
  members_->ids = {{"A1", 11}, {"B2", 22}};
  EXPECT_EQ(Check(), Loaded("李四", 2, 2));
  seats_->seated["B2"] = true;
  cards_->list = {Holder("A1", "张三")};
  EXPECT_EQ(Check(), Loaded("张三", 1, 1));  // no rotation due: first in line
  seats_->gone["A1"] = true;
  cards_->list = {};
  EXPECT_EQ(Check(), waiting_);
  // Calls the handler itself because ShownProfile() would reduce the failure body to -1.
  httplib::Request req;
  httplib::Response res;
  app_->HandleProfile(req, res);
  EXPECT_EQ(res.body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
  EXPECT_EQ(app_->State().last_card_hash, "");
}

TEST_F(CheckTest, FailedLookupOrFetchIsNotRepeatedButTheShownCustomerComesBack) {
  cards_->list = {Holder("X1", "王五")};
  members_->ids = {{"X1", 33}};
  EXPECT_EQ(Check(), Loaded("王五", 1, 1));
  // A non-member joins the queue; rotation reaches the newcomer.
  cards_->list = {Holder("X1", "王五"), Holder("Y2", "<b>赵&六</b>")};
  clock_->mono += 61s;
  EXPECT_EQ(Check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: \\u003cb\\u003e赵\\u0026六\\u003c/b\\u003e\","
                     "\"success\":true}\n");
  EXPECT_EQ(ShownProfile(), 33);  // still the customer shown before
  // Rotation is not due again, so the check goes back to position 0. 王五 is reported as loaded
  // again although that profile stayed on display, because the non-member was the last candidate.
  EXPECT_EQ(Check(), Loaded("王五", 1, 2));

  // A lone card holder whose fetch fails: answered once, then waiting.
  cards_->list = {Holder("Z3", "孙七")};
  members_->ids["Z3"] = 77;
  profiles_->failing = {77};
  clock_->mono += 61s;
  EXPECT_EQ(Check(), "{\"hasProfile\":false,\"message\":\"获取画像失败: 认证失败: 登录失败: 密码错误\",\"success\":true}\n");
  // A failed fetch uses up the candidate, unlike a failed member lookup, so the same holder is not
  // fetched at every check.
  EXPECT_EQ(Check(), waiting_);
  EXPECT_EQ(std::count(profiles_->fetched.begin(), profiles_->fetched.end(), 77), 1);
}

// A member database that fails says nothing about membership: the check answers the failure
// with its cause, logs it, and looks the same card holder up again at the next check; a switch
// answers the failure too.
TEST_F(CheckTest, FailedMemberLookupIsAnsweredAsAFailureAndTriedAgain) {
  cards_->list = {Holder("M1", "周八")};
  members_->ids = {{"M1", 81}};
  members_->down = true;
  const std::string failed =
      "{\"hasProfile\":false,\"message\":\"查询会员信息失败: Lost connection to server during query\",\"success\":true}\n";
  EXPECT_EQ(Check(), failed);
  EXPECT_EQ(Check(), failed) << "the same card holder is looked up again";
  EXPECT_EQ(ShownProfile(), -1);
  // The same cause has success false here, whereas a check reports it with success true and
  // hasProfile false.
  EXPECT_EQ(SwitchUser("next"), "{\"message\":\"查询会员信息失败: Lost connection to server during query\",\"success\":false}\n");

  members_->down = false;
  // No time has passed, so this load comes from the retry and not from a rotation.
  EXPECT_EQ(Check(), Loaded("周八", 1, 1));
  EXPECT_EQ(ShownProfile(), 81);
  EXPECT_EQ(Check(), waiting_);
  const std::string log = ReadWholeFile(dir_.File("app.log")).value_or("");
  EXPECT_NE(log.find("ERROR: 会员数据库查询失败，下次检查时重试: 查询会员信息失败: Lost connection"), std::string::npos) << log;
  // An outage must not be logged as a missing membership.
  EXPECT_EQ(log.find("未找到会员信息"), std::string::npos) << log;
}

// A failed read is not an empty list: the check answers success false and leaves the loaded
// profile where it was.
TEST_F(CheckTest, UnreadableListAnswersFailureAndKeepsTheDisplay) {
  cards_->list = {Holder("A1", "张三")};
  members_->ids = {{"A1", 11}};
  Check();
  cards_->failure = "connection refused";
  EXPECT_EQ(Check(), "{\"message\":\"查询刷卡记录失败: connection refused\",\"success\":false}\n");
  EXPECT_EQ(ShownProfile(), 11);
}

TEST_F(CheckTest, SameCandidateIsTestedAgainForSeatedAfterAFailedFirstTest) {
  cards_->list = {Holder("A1", "张三")};
  members_->ids = {{"A1", 11}};
  Check();
  // The first test fails (logged, ignored), the retest in the same check says seated.
  seats_->scripted_seated = {std::unexpected(MakeError("timeout")), true};
  EXPECT_EQ(Check(), "{\"hasProfile\":false,\"message\":\"用户已上机，缓存已清除\",\"success\":true}\n");
  seats_->scripted_seated = {false};
  EXPECT_EQ(Check(), Loaded("张三", 1, 1));  // the hash was cleared: a new candidate
  seats_->gone["A1"] = true;
  seats_->scripted_seated = {false, false};
  // Step 2 sees the leave already: the answer is waiting with nobody pending.
  cards_->list = {};
  EXPECT_EQ(Check(), waiting_);
}

// Rotations take the index through (0 + 1) mod 3 = 1 to 2, which lies past the end once two
// holders are left. It has to come back into range before it is used.
TEST_F(CheckTest, ShrunkListBringsTheIndexBack) {
  cards_->list = {Holder("A", "a"), Holder("B", "b"), Holder("C", "c")};
  members_->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  Check();  // rotation to 1
  clock_->mono += 61s;
  Check();  // rotation to 2
  EXPECT_EQ(app_->State().current_user_index, 2);
  seats_->gone["C"] = true;
  cards_->list = {Holder("A", "a"), Holder("B", "b")};
  EXPECT_EQ(Check(), Loaded("a", 1, 2));  // not due: position 0
  clock_->mono += 61s;
  EXPECT_EQ(Check(), Loaded("b", 2, 2));  // due: (0 + 1) mod 2
}

TEST_F(CheckTest, SwitchStepsWithWrapAroundAndReportsFailuresAsFailures) {
  for (auto [value, present] : {std::pair<const char*, bool>{"", false}, {"", true}, {"Next", true},
                                {"previous", true}, {"next ", true}}) {
    EXPECT_EQ(SwitchUser(value, present), "{\"message\":\"无效的方向参数\",\"success\":false}\n");
  }
  // A bad direction is refused before the list is read. The match is exact, so case and a trailing
  // space matter.
  EXPECT_EQ(cards_->reads, 0);
  EXPECT_EQ(SwitchUser("next"), "{\"message\":\"当前没有用户，请等待刷卡\",\"success\":false}\n");

  cards_->list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  members_->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  auto switched = [](const std::string& name, int current) {
    return "{\"hasProfile\":true,\"message\":\"已切换到 " + name + " 的画像\",\"success\":true,\"userCount\":{\"current\":" +
           std::to_string(current) + ",\"show\":true,\"total\":3}}\n";
  };
  // Stepping back from 0 wraps to (0 - 1 + 3) mod 3 = 2, the third holder; next then gives (2 + 1)
  // mod 3 = 0.
  EXPECT_EQ(SwitchUser("prev"), switched("丙", 3));
  EXPECT_EQ(SwitchUser("next"), switched("甲", 1));
  EXPECT_EQ(ShownProfile(), 1);

  // The switch to 乙 fails and keeps the old profile, yet the index stays at 1, as the rotation to
  // (1 + 1) mod 3 = 2 below shows.
  members_->ids.erase("B");
  EXPECT_EQ(SwitchUser("next"), "{\"message\":\"未找到会员信息: 乙\",\"success\":false}\n");
  EXPECT_EQ(ShownProfile(), 1);
  // The next check, within the minute, finds 甲 again with a hash that moved away: reload.
  clock_->mono += 0s;
  cards_->list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  std::string first = Check();  // first check of this WebApp: rotation is due from index 1
  EXPECT_EQ(first, Loaded("丙", 3, 3));

  cards_->list = {Holder("A", "甲")};
  EXPECT_EQ(SwitchUser("prev"),
            "{\"hasProfile\":true,\"message\":\"已切换到 甲 的画像\",\"success\":true,\"userCount\":{\"current\":1,"
            "\"show\":false,\"total\":1}}\n");

  profiles_->failing = {1};
  // 甲 is already shown, but a switch fetches again, so the failure surfaces.
  EXPECT_EQ(SwitchUser("next"), "{\"message\":\"获取画像失败: 认证失败: 登录失败: 密码错误\",\"success\":false}\n");
  cards_->failure = "down";
  EXPECT_EQ(SwitchUser("next"), "{\"message\":\"获取用户列表失败: 查询刷卡记录失败: down\",\"success\":false}\n");
}

// If a switch restarted the minute, the check at 61 s would still answer waiting, because only 11
// s would have passed since the switch.
TEST_F(CheckTest, SwitchLeavesTheRotationClockSoTheNextRotationFollowsOnTime) {
  cards_->list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  members_->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_EQ(Check(), Loaded("乙", 2, 3));  // rotation at t0
  clock_->mono += 50s;
  SwitchUser("next");  // to 丙 at position 2
  clock_->mono += 5s;
  EXPECT_EQ(Check(), waiting_);  // 丙 kept within the minute
  clock_->mono += 6s;            // 61 s after the rotation
  EXPECT_EQ(Check(), Loaded("甲", 1, 3));
}

TEST_F(CheckTest, ALoadInFlightMakesChecksAndSwitchesAnswerBusyAndLeavesTheProfileReadable) {
  // Handed to the WebApp and used again below as the base of the deadline for busy answers.
  constexpr auto kWait = 200ms;
  app_ = std::make_unique<WebApp>(DisplaySources{cards_, members_, profiles_, seats_}, std::make_shared<Config>(),
                                  logger_, clock_, kWait);
  cards_->list = {Holder("A1", "张三"), Holder("B2", "李四")};
  members_->ids = {{"A1", 11}, {"B2", 22}};
  ASSERT_EQ(Check(), Loaded("李四", 2, 2));
  // Set after the first load, so only 张三 is held: from position 1, next gives (1 + 1) mod 2 = 0,
  // whose member id is 11.
  profiles_->stall = 11;
  auto in_flight = std::async(std::launch::async, [this] { return SwitchUser("next"); });
  while (profiles_->stalled_now == 0) std::this_thread::sleep_for(1ms);

  // Reading the profile does not wait for the load, and it still gives the previous customer.
  EXPECT_EQ(ShownProfile(), 22);
  const std::string check_busy = "{\"message\":\"正在加载其他客户的画像，请稍后再试\",\"success\":false}\n";
  const std::string switch_busy =
      "{\"message\":\"正在加载其他客户的画像，本次切换未执行，请稍后再试\",\"success\":false}\n";
  // Odd numbers check and even ones switch. The two busy texts differ, since a refused switch also
  // has to say that it was not carried out.
  std::vector<std::future<std::string>> crowd;
  for (int i = 0; i < 20; ++i)
    crowd.push_back(std::async(std::launch::async, [this, i] { return i % 2 ? Check() : SwitchUser("prev"); }));
  for (int i = 0; i < 20; ++i) {
    auto& answer = crowd[static_cast<size_t>(i)];
    ASSERT_EQ(answer.wait_for(kWait + 2s), std::future_status::ready) << i;
    EXPECT_EQ(answer.get(), i % 2 ? check_busy : switch_busy) << i;
  }
  EXPECT_NE(ReadWholeFile(dir_.File("app.log")).value_or("").find("INFO: 切换用户时另一位客户仍在加载，本次切换未执行\n"), std::string::npos);

  profiles_->Release();
  // The held switch completes normally after the busy answers, and the next check finds its
  // customer already loaded.
  EXPECT_EQ(in_flight.get(), "{\"hasProfile\":true,\"message\":\"已切换到 张三 的画像\",\"success\":true,"
                             "\"userCount\":{\"current\":1,\"show\":true,\"total\":2}}\n");
  EXPECT_EQ(ShownProfile(), 11);
  EXPECT_EQ(Check(), waiting_);
}
