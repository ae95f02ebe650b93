// The swipe check, rotation and switching as rules on the display state: fake data sources, a
// clock the tests step, outcomes compared in plain terms.

#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "display/customer_display.h"
#include "display/profile_store.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"

namespace tidewell {

using namespace std::chrono_literals;

void PrintTo(const CheckOutcome& o, std::ostream* os) {
  *os << "check step " << static_cast<int>(o.step) << " error '" << o.error << "' load "
      << static_cast<int>(o.load.status) << " '" << o.load.name << "' '" << o.load.error << "' " << o.load.count.current
      << "/" << o.load.count.total;
}
void PrintTo(const SwitchOutcome& o, std::ostream* os) {
  *os << "switch step " << static_cast<int>(o.step) << " error '" << o.error << "' load "
      << static_cast<int>(o.load.status) << " '" << o.load.name << "' '" << o.load.error << "' " << o.load.count.current
      << "/" << o.load.count.total;
}

namespace {

// current counts from one, so index 1 of a two-entry list is written as 2, 2. The last UserCount
// field is true just for lists longer than one: total 1 gives false, total 2 gives true.
LoadOutcome Ok(const std::string& name, int64_t current, int64_t total) {
  return LoadOutcome{LoadStatus::kLoaded, name, {}, UserCount{current, total, total > 1}};
}
CheckOutcome Loaded(const std::string& name, int64_t current, int64_t total) {
  return CheckOutcome{CheckStep::kNewCandidate, {}, Ok(name, current, total)};
}
// A load that failed carries its cause in load.error and a default count; the step's own error
// stays empty because the list itself was read.
CheckOutcome NewCandidate(LoadStatus status, const std::string& name, const std::string& error = {}) {
  return CheckOutcome{CheckStep::kNewCandidate, {}, LoadOutcome{status, name, error, {}}};
}
SwitchOutcome SwitchedTo(const std::string& name, int64_t current, int64_t total) {
  return SwitchOutcome{SwitchStep::kTargetTaken, {}, Ok(name, current, total)};
}
const CheckOutcome kStillWaiting{CheckStep::kStillWaiting, {}, {}};
const CheckOutcome kNoneWaiting{CheckStep::kNoneWaiting, {}, {}};
// The full lookup error the tests expect while members_.down is set. The log assertion matches its
// beginning only, up to "Lost connection".
const std::string kLookupLost = "查询会员信息失败: Lost connection to server during query";

// The rotation rules as tables of rounds: each round steps the clock, states the waiting list
// as the billing database would hold it (a holder missing from it has left) and runs one check.
struct Round {
  std::chrono::nanoseconds after;
  std::string waiting;  // a letter a paper ID: A 甲, B 乙, C 丙
  CheckOutcome want;
};
struct RoundsCase {
  const char* name;
  std::vector<Round> rounds;
  std::vector<int64_t> fetched;  // the members whose profiles were fetched, in order
};

class CustomerDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = Logger::NewLogger(dir_.File("app.log"));
    logger_->SetLevel(LogLevel::kInfo);
    display_ = NewDisplay(kDisplayWait);
  }
  std::unique_ptr<CustomerDisplay> NewDisplay(std::chrono::milliseconds wait) {
    return std::make_unique<CustomerDisplay>(fakes_.Sources(), StoreAccount{"store-9", "boss", "pw"}, logger_, clock_,
                                             wait);
  }
  CheckOutcome Check() { return display_->Check(); }
  SwitchOutcome Switch(SwitchDirection d) { return display_->Switch(d); }
  // The member whose profile is shown, -1 for none.
  int64_t ShownMember() {
    auto profile = display_->ShownProfile();
    return profile ? profile->data.analysis_period : -1;
  }
  std::string Log() { return ReadWholeFile(dir_.File("app.log")).value_or(""); }
  // Runs the rounds of `c` on a display of its own, members A 1, B 2 and C 3.
  void RunRounds(const RoundsCase& c) {
    static const std::map<char, std::string> kNames{{'A', "甲"}, {'B', "乙"}, {'C', "丙"}};
    FakeDisplaySources fakes;
    fakes.members->ids = {{"A", 1}, {"B", 2}, {"C", 3}};
    auto clock = std::make_shared<SteppedClock>();
    CustomerDisplay display(fakes.Sources(), {}, logger_, clock);
    for (size_t i = 0; i < c.rounds.size(); ++i) {
      const Round& round = c.rounds[i];
      clock->Advance(round.after);
      std::vector<CardRecord> waiting;
      for (char paper : round.waiting) waiting.push_back(Holder(std::string(1, paper), kNames.at(paper)));
      for (const auto& [paper, name] : kNames)
        fakes.seats->gone[std::string(1, paper)] = round.waiting.find(paper) == std::string::npos;
      fakes.cards->Set(std::move(waiting));
      EXPECT_EQ(display.Check(), round.want) << c.name << ", round " << i;
    }
    EXPECT_EQ(fakes.profiles->fetched, c.fetched) << c.name;
  }

  TempDir dir_;
  std::shared_ptr<Logger> logger_;
  FakeDisplaySources fakes_;
  // The four references point into objects held by fakes_, so fakes_ has to be declared before
  // them.
  FakeCards& cards_ = *fakes_.cards;
  FakeSeats& seats_ = *fakes_.seats;
  FakeMembers& members_ = *fakes_.members;
  FakeProfiles& profiles_ = *fakes_.profiles;
  // Time stands still until a test calls Advance, which lets the limit be tested to the
  // nanosecond.
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  std::unique_ptr<CustomerDisplay> display_;
};

}  // namespace

TEST_F(CustomerDisplayTest, RotatesOncePerMinuteStrictlyAfterSixtySeconds) {
  const RoundsCase cases[] = {
      {"two holders: the first check rotates at once, the next strictly after 60 s",
       {{0s, "AB", Loaded("乙", 2, 2)},
        {30s, "AB", kStillWaiting},
        {30s, "AB", kStillWaiting},  // exactly 60 s: not yet
        {1ns, "AB", Loaded("甲", 1, 2)},
        {61s, "AB", Loaded("乙", 2, 2)}},
       {2, 1, 2}},
      {"three holders: the rotation wraps around",
       {{0s, "ABC", Loaded("乙", 2, 3)}, {61s, "ABC", Loaded("丙", 3, 3)}, {61s, "ABC", Loaded("甲", 1, 3)}},
       {2, 3, 1}},
      {"a lone holder is loaded once, whatever the rotation",
       {{0s, "A", Loaded("甲", 1, 1)}, {90s, "A", kStillWaiting}, {90s, "A", kStillWaiting}, {90s, "A", kStillWaiting}},
       {1}},
  };
  for (const RoundsCase& c : cases) RunRounds(c);
  EXPECT_NE(Log().find("INFO: 轮换到下一个用户，当前索引: 1\n"), std::string::npos);
}

// An index left beyond a list that shrank is brought back within it.
TEST_F(CustomerDisplayTest, ShrunkListBringsTheIndexBack) {
  const RoundsCase cases[] = {
      {"the shown last holder left, no rotation due: first in line",
       {{0s, "ABC", Loaded("乙", 2, 3)},
        {61s, "ABC", Loaded("丙", 3, 3)},
        {0s, "AB", Loaded("甲", 1, 2)},
        {61s, "AB", Loaded("乙", 2, 2)}},  // due: (0 + 1) mod 2
       {2, 3, 1, 2}},
      {"the shown last holder left as a rotation fell due",
       {{0s, "ABC", Loaded("乙", 2, 3)},
        {61s, "ABC", Loaded("丙", 3, 3)},
        {61s, "AB", Loaded("乙", 2, 2)},  // due: (2 + 1) mod 2
        {0s, "A", Loaded("甲", 1, 1)}},   // not due: position 0
       {2, 3, 2, 1}},
      {"a holder ahead of the shown one left: the shown customer stays, one place up",
       {{0s, "ABC", Loaded("乙", 2, 3)},
        {61s, "ABC", Loaded("丙", 3, 3)},
        {0s, "BC", kStillWaiting},
        {61s, "BC", Loaded("乙", 1, 2)}},  // due: (1 + 1) mod 2
       {2, 3, 2}},
  };
  for (const RoundsCase& c : cases) RunRounds(c);
}

TEST_F(CustomerDisplayTest, SeatedOrGoneCustomerIsDroppedAndTheNextOneLoaded) {
  cards_.list = {Holder("A1", "张三"), Holder("B2", "李四")};
  members_.ids = {{"A1", 11}, {"B2", 22}};
  EXPECT_EQ(Check(), Loaded("李四", 2, 2));
  EXPECT_EQ(members_.last_store, "store-9");  // members are looked up in this store
  EXPECT_EQ(ShownMember(), 22);
  seats_.seated["B2"] = true;
  cards_.list = {Holder("A1", "张三")};
  EXPECT_EQ(Check(), Loaded("张三", 1, 1));  // no rotation due: first in line
  EXPECT_NE(Log().find("INFO: 检测到缓存的用户已上机，清除缓存: 李*\n"), std::string::npos);
  seats_.gone["A1"] = true;
  cards_.list = {};
  EXPECT_EQ(Check(), kNoneWaiting);
  EXPECT_EQ(ShownMember(), -1);
  EXPECT_EQ(display_->State().last_card_hash, "");
  EXPECT_FALSE(display_->State().shown_paper_id.has_value());
}

TEST_F(CustomerDisplayTest, FailedLookupOrFetchIsNotRepeatedButTheShownCustomerComesBack) {
  cards_.list = {Holder("X1", "王五")};
  members_.ids = {{"X1", 33}};
  EXPECT_EQ(Check(), Loaded("王五", 1, 1));
  // A non-member joins the queue; rotation reaches the newcomer.
  cards_.list = {Holder("X1", "王五"), Holder("Y2", "赵六")};
  clock_->Advance(61s);
  EXPECT_EQ(Check(), NewCandidate(LoadStatus::kMemberNotFound, "赵六", "未找到会员信息: 数据库中没有符合条件的记录"));
  EXPECT_EQ(ShownMember(), 33);  // still the customer shown before
  EXPECT_EQ(Check(), Loaded("王五", 1, 2));

  // A lone card holder whose fetch fails: reported once, then waiting.
  cards_.list = {Holder("Z3", "孙七")};
  members_.ids["Z3"] = 77;
  profiles_.failing = {77};
  clock_->Advance(61s);
  EXPECT_EQ(Check(), NewCandidate(LoadStatus::kProfileFailed, "孙七", "认证失败: 登录失败: 密码错误"));
  EXPECT_EQ(Check(), kStillWaiting);
  EXPECT_EQ(std::count(profiles_.fetched.begin(), profiles_.fetched.end(), 77), 1);
  EXPECT_NE(Log().find("ERROR: 获取用户画像失败: 认证失败: 登录失败: 密码错误\n"), std::string::npos);
}

// A returning customer's kept profile is shown first, told as a change of its own before the
// cloud is asked, and stays while the cloud cannot be reached; a definite answer (the profile
// refused, no member any more) is never covered by it.
TEST_F(CustomerDisplayTest, KeptProfileIsShownFirstAndNeverCoversADefiniteAnswer) {
  auto store = ProfileStore::Open(dir_.File("profiles"), "kept-profiles-passphrase-0123456789ab", {}, clock_);
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  DisplaySources sources = fakes_.Sources();
  sources.kept_profiles = std::shared_ptr<ProfileStore>(std::move(*store));
  CustomerDisplay display(sources, StoreAccount{"store-9", "boss", "pw"}, logger_, clock_);
  std::vector<DisplayChange> told;
  display.OnChange([&](const DisplayChange& change) { told.push_back(change); });
  const auto fetched_at = clock_->WallNow();
  // The card holder leaves (the display drops them) and is read at the counter again.
  const auto leave_and_return = [&] {
    cards_.list = {};
    seats_.gone["A1"] = true;
    EXPECT_EQ(display.Check(CheckMode::kNow), kNoneWaiting);
    seats_.gone["A1"] = false;
    cards_.list = {Holder("A1", "甲")};
  };

  cards_.list = {Holder("A1", "甲")};
  members_.ids = {{"A1", 7}};
  EXPECT_EQ(display.Check(), Loaded("甲", 1, 1));
  EXPECT_EQ(told.size(), 1u);  // nothing was kept yet: the load alone

  // Back after an hour, the member database gone: the kept profile, with its time.
  clock_->Advance(1h);
  leave_and_return();
  members_.down = true;
  told.clear();
  const CheckOutcome kept = display.Check();
  EXPECT_EQ(kept.load.status, LoadStatus::kKept);
  EXPECT_EQ(kept.load.error, kLookupLost);
  EXPECT_EQ(kept.load.count, (UserCount{1, 1, false}));
  ASSERT_TRUE(kept.load.kept_at.has_value());
  EXPECT_LT(std::chrono::abs(*kept.load.kept_at - fetched_at), 1s);
  ASSERT_EQ(told.size(), 2u);  // first the kept profile, before the cloud was asked; then the answer
  EXPECT_EQ(std::get<CheckOutcome>(told[0]).load.status, LoadStatus::kKept);
  EXPECT_EQ(std::get<CheckOutcome>(told[0]).load.error, "");
  ASSERT_NE(display.ShownData(), nullptr);
  EXPECT_EQ(display.ShownData()->kept_at, kept.load.kept_at);
  EXPECT_EQ(display.ShownProfile()->data.analysis_period, 7);

  // The cloud back (no probe here tells the display: the staff's "check now" asks anyway): the
  // fresh profile replaces the kept one on show.
  members_.down = false;
  EXPECT_EQ(display.Check(CheckMode::kNow), Loaded("甲", 1, 1));
  EXPECT_FALSE(display.ShownData()->kept_at.has_value());

  // The profile refused: no profile at all, not the kept one.
  leave_and_return();
  profiles_.failing = {7};
  EXPECT_EQ(display.Check(CheckMode::kNow),
            NewCandidate(LoadStatus::kProfileFailed, "甲", "认证失败: 登录失败: 密码错误"));
  EXPECT_EQ(display.ShownProfile(), nullptr);
  EXPECT_EQ(display.ShownState(), ProfileState::kNone);

  // No member any more (the staff's "check now"): nothing of them is kept from now on.
  profiles_.failing.clear();
  members_.ids.clear();
  EXPECT_EQ(display.Check(CheckMode::kNow),
            NewCandidate(LoadStatus::kMemberNotFound, "甲", "未找到会员信息: 数据库中没有符合条件的记录"));
  EXPECT_EQ(display.ShownProfile(), nullptr);
  EXPECT_FALSE(sources.kept_profiles->Find("A1", "甲").has_value());
}

// A member database that fails says nothing about membership: the failure is reported with its
// cause and logged, and the same card holder is looked up again, after 3, 6, 12 and 24 s, the
// first no sooner than the page's next poll; then no more while they stay the candidate.
// While the member database fails nobody asks it for the waiting customer, however long they
// wait; the moment its probe finds it back, the customer is loaded.
TEST_F(CustomerDisplayTest, CustomerWhoseSourceFailsIsLoadedTheMomentItIsBack) {
  SourceHealth& health = display_->Health();
  const Error refused = MakeError("无法连接到数据库服务器 (2003)", ErrorKind::kUnavailable);
  cards_.list = {Holder("M1", "周八")};
  members_.ids = {{"M1", 81}};
  members_.down = true;
  const CheckOutcome lost = NewCandidate(LoadStatus::kMemberLookupFailed, "周八", kLookupLost);
  EXPECT_EQ(Check(), lost);
  EXPECT_TRUE(health.Failing(DataSource::kMembers));
  for (int i = 0; i < 20; ++i) {
    clock_->Advance(30s);
    health.NoteProbe(DataSource::kMembers, std::unexpected(refused));
    EXPECT_FALSE(display_->RetryDueNow());
    EXPECT_EQ(Check(), kStillWaiting);
  }
  // A switch asks nothing of it either; it answers with what the database said to the last
  // customer's request.
  EXPECT_EQ(Switch(SwitchDirection::kNext),
            (SwitchOutcome{
                SwitchStep::kTargetTaken, {}, LoadOutcome{LoadStatus::kMemberLookupFailed, "周八", kLookupLost, {}}}));
  EXPECT_EQ(members_.lookups, 1);

  members_.down = false;
  health.NoteProbe(DataSource::kMembers, {});
  EXPECT_TRUE(display_->RetryDueNow());
  EXPECT_EQ(Check(), Loaded("周八", 1, 1));
  EXPECT_EQ(members_.lookups, 2);
  EXPECT_EQ(ShownMember(), 81);
  EXPECT_EQ(display_->ShownState(), ProfileState::kCurrent);
  EXPECT_FALSE(display_->RetryDueNow());
  EXPECT_EQ(Check(), kStillWaiting);
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: 会员数据库查询失败，稍后重试: 查询会员信息失败: Lost connection"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR: ⚠️ 会员数据库无法连接，正在重试: 查询会员信息失败: Lost connection"), std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO: ✅ 会员数据库已恢复连接"), std::string::npos) << log;
  EXPECT_EQ(log.find("未找到会员信息"), std::string::npos) << log;
}

// A source that answers its probe while the customer's loads still meet faults (a 5xx from
// one path) is not a return: the tries follow their spacing, doubling up to the cap, for as long
// as the customer waits.
TEST_F(CustomerDisplayTest, LoadsThatKeepFailingWhileTheSourceAnswersAreSpacedUpToTheCap) {
  SourceHealth& health = display_->Health();
  const Error busy = MakeError("API请求失败，状态码: 503, 响应: busy", ErrorKind::kUnavailable);
  cards_.list = {Holder("A", "甲")};
  members_.ids = {{"A", 1}};
  profiles_.fetch_faults = std::deque<Error>(9, busy);
  const CheckOutcome failed = NewCandidate(LoadStatus::kProfileFailed, "甲", busy.Message());
  EXPECT_EQ(Check(), failed);
  for (auto delay : {3s, 6s, 12s, 24s, 30s, 30s, 30s, 30s}) {
    health.NoteProbe(DataSource::kBackoffice, {});
    clock_->Advance(delay - 1ms);
    EXPECT_FALSE(display_->RetryDueNow()) << delay.count();
    EXPECT_EQ(Check(), kStillWaiting) << delay.count();
    clock_->Advance(1ms);
    EXPECT_TRUE(display_->RetryDueNow()) << delay.count();
    EXPECT_EQ(Check(), failed) << delay.count();
  }
  health.NoteProbe(DataSource::kBackoffice, {});
  clock_->Advance(30s);
  EXPECT_EQ(Check(), Loaded("甲", 1, 1));
  EXPECT_EQ(profiles_.FetchCount(), 10u);
}

// "Check now" loads the waiting customer at once, whatever the spacing or the health says, and
// leaves a customer who is shown already alone.
TEST_F(CustomerDisplayTest, CheckNowLoadsTheWaitingCustomerAtOnce) {
  cards_.list = {Holder("A", "甲")};
  members_.ids = {{"A", 1}};
  members_.down = true;
  EXPECT_EQ(Check(), NewCandidate(LoadStatus::kMemberLookupFailed, "甲", kLookupLost));
  EXPECT_EQ(display_->Check(CheckMode::kNow), NewCandidate(LoadStatus::kMemberLookupFailed, "甲", kLookupLost));
  members_.down = false;
  EXPECT_EQ(display_->Check(CheckMode::kNow), Loaded("甲", 1, 1));
  EXPECT_EQ(display_->Check(CheckMode::kNow), kStillWaiting);
  EXPECT_EQ(members_.lookups, 3);
}

// A fault of the way — a time-out, a lost or refused connection, a 5xx — is answered as any
// failure is, and a later try loads the customer; a definite answer is never asked again.
TEST_F(CustomerDisplayTest, OnlyFaultsOfTheWayAreTriedAgain) {
  struct Case {
    const char* name;
    bool member_down;
    std::optional<Error> login_fault, fetch_fault;
    CheckOutcome first;
    bool tried_again;
  };
  const Error reset = MakeError("登录请求失败: Connection reset by peer", ErrorKind::kUnavailable);
  const Error timed_out = MakeError("请求失败: Operation timed out after 10001 milliseconds", ErrorKind::kTimedOut);
  const Error busy = MakeError("API请求失败，状态码: 503, 响应: busy", ErrorKind::kUnavailable);
  const Error refused = MakeError("登录失败: 密码错误", ErrorKind::kRefused);
  const Error undecodable = MakeError("解析响应失败: syntax error, 原始响应: <html>", ErrorKind::kInvalidInput);
  const Error forbidden = MakeError("API请求失败，状态码: 403, 响应: no", ErrorKind::kRefused);
  const Case cases[] = {
      {"member database lost", true, {}, {}, NewCandidate(LoadStatus::kMemberLookupFailed, "甲", kLookupLost), true},
      {"login reset",
       false,
       reset,
       {},
       NewCandidate(LoadStatus::kProfileFailed, "甲", "认证失败: " + reset.Message()),
       true},
      {"fetch timed out",
       false,
       {},
       timed_out,
       NewCandidate(LoadStatus::kProfileFailed, "甲", timed_out.Message()),
       true},
      {"fetch 503", false, {}, busy, NewCandidate(LoadStatus::kProfileFailed, "甲", busy.Message()), true},
      {"login refused",
       false,
       refused,
       {},
       NewCandidate(LoadStatus::kProfileFailed, "甲", "认证失败: 登录失败: 密码错误"),
       false},
      {"reply undecodable",
       false,
       {},
       undecodable,
       NewCandidate(LoadStatus::kProfileFailed, "甲", undecodable.Message()),
       false},
      {"fetch 403", false, {}, forbidden, NewCandidate(LoadStatus::kProfileFailed, "甲", forbidden.Message()), false},
      // The lookup's answer stands, whatever the login beside it met.
      {"not a member, login reset",
       false,
       reset,
       {},
       NewCandidate(LoadStatus::kMemberNotFound, "甲", "未找到会员信息: 数据库中没有符合条件的记录"),
       false},
  };
  for (const Case& c : cases) {
    FakeDisplaySources fakes;
    fakes.cards->list = {Holder("A", "甲")};
    if (std::string_view(c.name).starts_with("not a member")) fakes.members->ids.clear();
    else fakes.members->ids = {{"A", 1}};
    fakes.members->down = c.member_down;
    if (c.login_fault) fakes.profiles->login_faults = {*c.login_fault};
    if (c.fetch_fault) fakes.profiles->fetch_faults = {*c.fetch_fault};
    CustomerDisplay display(fakes.Sources(), {}, logger_, clock_);

    EXPECT_EQ(display.Check(), c.first) << c.name;
    fakes.members->down = false;
    // The fault was passing: the source answers its first probe, and the customer is tried again
    // on the spacing.
    for (DataSource source : kDataSources) display.Health().NoteProbe(source, {});
    EXPECT_EQ(display.Check(), kStillWaiting) << c.name;
    clock_->Advance(3s);
    EXPECT_EQ(display.RetryDueNow(), c.tried_again) << c.name;
    EXPECT_EQ(display.Check(), c.tried_again ? Loaded("甲", 1, 1) : kStillWaiting) << c.name;
    EXPECT_EQ(fakes.members->lookups, c.tried_again ? 2 : 1) << c.name;
    EXPECT_EQ(fakes.profiles->logins, c.tried_again ? 2 : 1) << c.name;
    clock_->Advance(61s);
  }
}

// The login waits for nothing of the member: it is under way while the lookup still runs.
TEST_F(CustomerDisplayTest, LoginRunsBesideTheMemberLookup) {
  struct LoginGate : ProfileService {
    std::promise<void> started;
    Result<> LogIn(const std::string&, const std::string&) override {
      started.set_value();
      return {};
    }
    Result<ProfileResponse> FetchProfile(int64_t id) override {
      ProfileResponse r;
      r.success = true;
      r.data.analysis_period = id;
      return r;
    }
  };
  struct WaitsForLogin : MemberService {
    std::shared_future<void> login_started;
    bool saw_login = false;
    Result<Member> FindStoreMember(const std::string&, const std::string&, const std::string&) override {
      saw_login = login_started.wait_for(5s) == std::future_status::ready;
      Member m;
      m.id = 5;
      return m;
    }
  };
  auto profiles = std::make_shared<LoginGate>();
  auto members = std::make_shared<WaitsForLogin>();
  members->login_started = profiles->started.get_future().share();
  CustomerDisplay display({fakes_.cards, members, profiles, fakes_.seats}, {}, logger_, clock_);
  cards_.list = {Holder("A", "甲")};
  EXPECT_EQ(display.Check(), Loaded("甲", 1, 1));
  EXPECT_TRUE(members->saw_login);
}

TEST_F(CustomerDisplayTest, UnreadableListIsReportedAndKeepsTheDisplay) {
  cards_.list = {Holder("A1", "张三")};
  members_.ids = {{"A1", 11}};
  ASSERT_EQ(Check(), Loaded("张三", 1, 1));
  // From here on reading the card list fails. Check and switch both report it as a step error with
  // an empty load, and the profile already shown stays.
  cards_.failure = "connection refused";
  EXPECT_EQ(Check(), (CheckOutcome{CheckStep::kCardsUnreadable, "查询刷卡记录失败: connection refused", {}}));
  EXPECT_EQ(ShownMember(), 11);
  EXPECT_EQ(Switch(SwitchDirection::kNext),
            (SwitchOutcome{SwitchStep::kCardsUnreadable, "查询刷卡记录失败: connection refused", {}}));
}

TEST_F(CustomerDisplayTest, SameCandidateIsTestedAgainForSeatedAfterAFailedFirstTest) {
  cards_.list = {Holder("A1", "张三")};
  members_.ids = {{"A1", 11}};
  ASSERT_EQ(Check(), Loaded("张三", 1, 1));
  // The first test fails (logged, ignored), the retest of the same candidate says seated.
  seats_.scripted_seated = {std::unexpected(MakeError("timeout")), true};
  EXPECT_EQ(Check(), (CheckOutcome{CheckStep::kShownSeated, {}, {}}));
  EXPECT_NE(Log().find("ERROR: 检查用户上机状态失败: timeout\n"), std::string::npos);
  seats_.scripted_seated = {false};
  EXPECT_EQ(Check(), Loaded("张三", 1, 1));  // the hash was cleared: a new candidate
  seats_.gone["A1"] = true;
  seats_.scripted_seated = {false, false};
  cards_.list = {};
  EXPECT_EQ(Check(), kNoneWaiting);  // the first test already saw the leave
  EXPECT_EQ(ShownMember(), -1);

  // Gone between the first test and the retest of the same candidate: dropped by the retest.
  cards_.list = {Holder("A1", "张三")};
  struct LeavesOnRetest : UsageMonitorService {
    int calls = 0;
    Result<bool> SeatedNow(const std::string&, const std::string&) override { return false; }
    Result<bool> HasLeft(const std::string&, const std::string&) override { return ++calls > 1; }
  };
  auto seats = std::make_shared<LeavesOnRetest>();
  CustomerDisplay display({fakes_.cards, fakes_.members, fakes_.profiles, seats}, {}, logger_, clock_);
  ASSERT_EQ(display.Check(), Loaded("张三", 1, 1));
  seats->calls = 0;
  EXPECT_EQ(display.Check(), (CheckOutcome{CheckStep::kShownGone, {}, {}}));
}

// A tap on the queue goes straight to a position, by the rules of the steps; the queue as the
// page asks for it follows every read of the waiting list.
TEST_F(CustomerDisplayTest, QueueListsTheWaitingAndATapShowsThePositionChosen) {
  EXPECT_EQ(display_->WaitingQueue(), nullptr);
  cards_.list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  members_.ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_EQ(Check(), Loaded("乙", 2, 3));  // the first check rotates, never having rotated
  auto queue = display_->WaitingQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->names, (std::vector<std::string>{"甲", "乙", "丙"}));
  EXPECT_EQ(queue->current, 2);

  profiles_.fetched.clear();
  EXPECT_EQ(display_->SwitchTo(3), SwitchedTo("丙", 3, 3));
  EXPECT_EQ(profiles_.fetched, (std::vector<int64_t>{3}));  // the back office asked once, for the third
  EXPECT_EQ(ShownMember(), 3);
  EXPECT_EQ(display_->WaitingQueue()->current, 3);
  EXPECT_EQ(Check(), kStillWaiting);  // the page's next check keeps the one chosen

  // A position the list read now has not: refused, nothing shown instead.
  for (int64_t position : {0, 4, -1}) EXPECT_EQ(display_->SwitchTo(position), std::nullopt) << position;
  EXPECT_EQ(ShownMember(), 3);
  cards_.list = {Holder("A", "甲")};
  EXPECT_EQ(display_->SwitchTo(2), std::nullopt);
  EXPECT_EQ(display_->WaitingQueue()->names, (std::vector<std::string>{"甲"}));
  EXPECT_EQ(display_->WaitingQueue()->current, 0);
}

TEST_F(CustomerDisplayTest, SwitchStepsWithWrapAroundAndLeavesTheShownCustomerOnFailure) {
  EXPECT_EQ(Switch(SwitchDirection::kNext), (SwitchOutcome{SwitchStep::kNoneWaiting, {}, {}}));

  cards_.list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  members_.ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_EQ(Switch(SwitchDirection::kPrevious), SwitchedTo("丙", 3, 3));
  EXPECT_EQ(Switch(SwitchDirection::kNext), SwitchedTo("甲", 1, 3));
  EXPECT_EQ(ShownMember(), 1);

  members_.ids.erase("B");
  EXPECT_EQ(Switch(SwitchDirection::kNext),
            (SwitchOutcome{
                SwitchStep::kTargetTaken,
                {},
                LoadOutcome{LoadStatus::kMemberNotFound, "乙", "未找到会员信息: 数据库中没有符合条件的记录", {}}}));
  EXPECT_EQ(ShownMember(), 1);
  EXPECT_EQ(display_->State().current_user_index, 1);
  // The first check rotates (never rotated before) on from the target's position.
  EXPECT_EQ(Check(), Loaded("丙", 3, 3));

  cards_.list = {Holder("A", "甲")};
  EXPECT_EQ(Switch(SwitchDirection::kPrevious), SwitchedTo("甲", 1, 1));
  profiles_.failing = {1};
  EXPECT_EQ(Switch(SwitchDirection::kNext),
            (SwitchOutcome{SwitchStep::kTargetTaken,
                           {},
                           LoadOutcome{LoadStatus::kProfileFailed, "甲", "认证失败: 登录失败: 密码错误", {}}}));
  // A switch writes no log line of its own for a missing member or a failed fetch.
  EXPECT_EQ(Log().find("未找到会员信息"), std::string::npos);
  EXPECT_EQ(Log().find("获取用户画像失败"), std::string::npos);
}

// At 50 s the switch moves the index from 1 to 2 without restarting the minute, so the check at 61
// s rotates to (2 + 1) mod 3 = 0. Had the switch restarted it, only 11 s would have passed by
// then.
TEST_F(CustomerDisplayTest, SwitchLeavesTheRotationClockSoTheNextRotationFollowsOnTime) {
  cards_.list = {Holder("A", "甲"), Holder("B", "乙"), Holder("C", "丙")};
  members_.ids = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_EQ(Check(), Loaded("乙", 2, 3));  // rotation at t0
  clock_->Advance(50s);
  EXPECT_EQ(Switch(SwitchDirection::kNext), SwitchedTo("丙", 3, 3));
  clock_->Advance(5s);
  EXPECT_EQ(Check(), kStillWaiting);  // 丙 kept within the minute
  clock_->Advance(6s);                // 61 s after the rotation
  EXPECT_EQ(Check(), Loaded("甲", 1, 3));
}

TEST_F(CustomerDisplayTest, ALoadInFlightMakesChecksAndSwitchesBusyAndLeavesTheProfileReadable) {
  constexpr auto kWait = 200ms;
  display_ = NewDisplay(kWait);
  cards_.list = {Holder("A1", "张三"), Holder("B2", "李四")};
  members_.ids = {{"A1", 11}, {"B2", 22}};
  ASSERT_EQ(Check(), Loaded("李四", 2, 2));
  profiles_.stall = 11;
  auto in_flight = std::async(std::launch::async, [this] { return Switch(SwitchDirection::kNext); });
  ASSERT_TRUE(profiles_.WaitUntilStalled(5s));

  EXPECT_EQ(ShownMember(), 22);
  std::vector<std::future<bool>> crowd;
  for (int i = 0; i < 20; ++i) {
    crowd.push_back(std::async(std::launch::async, [this, i] {
      return i % 2 ? Check().step == CheckStep::kBusy : Switch(SwitchDirection::kPrevious).step == SwitchStep::kBusy;
    }));
  }
  for (int i = 0; i < 20; ++i) {
    auto& busy = crowd[static_cast<size_t>(i)];
    ASSERT_EQ(busy.wait_for(kWait + 2s), std::future_status::ready) << i;
    EXPECT_TRUE(busy.get()) << i;
  }
  EXPECT_NE(Log().find("INFO: 切换用户时另一位客户仍在加载，本次切换未执行\n"), std::string::npos);
  EXPECT_NE(Log().find("INFO: 检查刷卡记录时另一位客户仍在加载，本次检查跳过\n"), std::string::npos);

  profiles_.Release();
  EXPECT_EQ(in_flight.get(), SwitchedTo("张三", 1, 2));
  EXPECT_EQ(ShownMember(), 11);
  EXPECT_EQ(Check(), kStillWaiting);
}

}  // namespace tidewell
