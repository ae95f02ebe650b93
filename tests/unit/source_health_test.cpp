// What the program knows of each source: faults of the way make it failing, any answer makes it
// working, and only a probe that finds it back after a failed probe counts as its return.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "display/source_health.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

class SourceHealthTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  SourceHealth health_{clock_, Logger::NewLogger(dir_.File("app.log"))};
  int changes_ = 0;
  void SetUp() override {
    health_.OnChange([this] { ++changes_; });
  }
};

const Error kRefused = MakeError("查询会员信息失败: 无法连接到数据库服务器 (2003)", ErrorKind::kUnavailable);
const Error kSilent =
    MakeError("认证失败: POST http://127.0.0.1:9//x: 连接超时，服务器无响应 (28)", ErrorKind::kTimedOut);

TEST_F(SourceHealthTest, OnlyFaultsOfTheWayMakeASourceFailAndAnyAnswerMendsIt) {
  const struct {
    const char* name;
    Error error;
    bool failing;
  } cases[] = {
      {"refused", kRefused, true},
      {"timed out", kSilent, true},
      {"not a member", MakeError("未找到会员信息: no rows", ErrorKind::kNotFound), false},
      {"login refused", MakeError("登录失败: 密码错误", ErrorKind::kRefused), false},
      {"reply undecodable", MakeError("解析响应失败", ErrorKind::kInvalidInput), false},
  };
  for (const auto& c : cases) {
    health_.Note(DataSource::kMembers, &c.error);
    EXPECT_EQ(health_.Failing(DataSource::kMembers), c.failing) << c.name;
    health_.Note(DataSource::kMembers, nullptr);
    EXPECT_FALSE(health_.Failing(DataSource::kMembers)) << c.name;
  }
  EXPECT_FALSE(health_.Failing(DataSource::kBilling));
  EXPECT_EQ(changes_, 4);
}

TEST_F(SourceHealthTest, AReturnIsAProbeFindingTheSourceBackAfterAFailedProbe) {
  // A passing fault that the next probe finds mended is no return: the load's spacing applies.
  health_.Note(DataSource::kBackoffice, &kRefused);
  health_.NoteProbe(DataSource::kBackoffice, {});
  EXPECT_FALSE(health_.Failing(DataSource::kBackoffice));
  EXPECT_EQ(health_.Returns(DataSource::kBackoffice), 0u);

  health_.Note(DataSource::kBackoffice, &kRefused);
  health_.NoteProbe(DataSource::kBackoffice, std::unexpected(kSilent));
  health_.NoteProbe(DataSource::kBackoffice, std::unexpected(kSilent));
  EXPECT_EQ(health_.LastFailure(DataSource::kBackoffice)->Message(), kSilent.Message());
  health_.NoteProbe(DataSource::kBackoffice, {});
  EXPECT_EQ(health_.Returns(DataSource::kBackoffice), 1u);
  EXPECT_FALSE(health_.LastFailure(DataSource::kBackoffice));
  // Mended by a customer's load instead: working, but no return to act on.
  health_.Note(DataSource::kBackoffice, &kRefused);
  health_.NoteProbe(DataSource::kBackoffice, std::unexpected(kRefused));
  health_.Note(DataSource::kBackoffice, nullptr);
  EXPECT_EQ(health_.Returns(DataSource::kBackoffice), 1u);
}

TEST_F(SourceHealthTest, TheNoticeNamesEachFailingSourceSinceWhenAndWhetherItIsSilent) {
  EXPECT_EQ(HealthNotice(health_.Failures(), LocalHourMinute), "");
  health_.Note(DataSource::kMembers, &kRefused);
  clock_->Advance(90s);
  health_.Note(DataSource::kMembers, &kRefused);  // still failing since the first
  health_.Note(DataSource::kBackoffice, &kSilent);
  const std::vector<SourceFailure> failures = health_.Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].source, DataSource::kMembers);
  EXPECT_EQ(failures[0].cause, kRefused.Message());
  EXPECT_EQ(failures[1].since - failures[0].since, 90s);
  const auto at = [&](std::chrono::system_clock::time_point t) {
    return std::string(t == failures[0].since ? "14:02" : "14:03");
  };
  EXPECT_EQ(HealthNotice(failures, at),
            "会员数据库无法连接（自 14:02 起），正在重试…；后台系统无响应（自 14:03 起），正在重试…");
}

// A prober rests while its source works and nothing to it is slow; it wakes when the source
// fails or a request has been under way for its period, and stops when the health closes.
TEST_F(SourceHealthTest, ProbersWakeForAFailureOrASlowRequestAndStopWhenClosed) {
  constexpr auto kSlow = 100ms;
  std::atomic<int> woken{0}, woken_for_nothing{0};
  // Set before the slow request begins, so that a wake it caused finds the period passed.
  std::atomic<std::chrono::steady_clock::time_point> slow_since{std::chrono::steady_clock::time_point::max()};
  std::thread prober([&] {
    while (health_.WaitUntilSuspect(DataSource::kBilling, kSlow)) {
      // Each wake has its cause at hand: the source fails, or a request to it has been slow.
      if (!health_.Failing(DataSource::kBilling) && slow_since.load() > std::chrono::steady_clock::now() - kSlow)
        ++woken_for_nothing;
      ++woken;
      health_.NoteProbe(DataSource::kBilling, {});
      health_.Rest(20ms);  // at most a probe a period, as the probers keep it
    }
  });
  health_.Note(DataSource::kBilling, &kRefused);
  EXPECT_TRUE(WaitUntil([&] { return !health_.Failing(DataSource::kBilling); }, 5s));
  const int after_failure = woken.load();
  EXPECT_GE(after_failure, 1);
  {
    // A member request slow for three periods: by the time it is, a billing prober that woke
    // with nothing to wake for, a period after it began to wait, would have.
    SourceRequest slow_elsewhere(health_, DataSource::kMembers);
    EXPECT_TRUE(health_.WaitUntilSuspect(DataSource::kMembers, 3 * kSlow));
  }
  EXPECT_EQ(woken.load(), after_failure) << "woken while the source works and nothing is under way";
  {
    slow_since = std::chrono::steady_clock::now();
    SourceRequest slow(health_, DataSource::kBilling);
    EXPECT_TRUE(WaitUntil([&] { return woken.load() > after_failure; }, 5s))
        << "a request under way for a period must be probed beside";
  }
  health_.Close();
  prober.join();
  EXPECT_EQ(woken_for_nothing.load(), 0) << "woken before the request was slow for a period";
  EXPECT_FALSE(health_.Rest(10min));
}

// The vendor's cloud comes back as a whole: one source's return ends the others' probers' rest,
// so that a customer waiting for both is not held up by the second one's period.
TEST_F(SourceHealthTest, AReturnEndsTheOtherProbersRest) {
  health_.Note(DataSource::kMembers, &kRefused);
  health_.NoteProbe(DataSource::kMembers, std::unexpected(kRefused));
  std::atomic<pid_t> prober_thread{0};
  std::atomic<bool> rested{false};
  std::thread backoffice_prober([&] {
    prober_thread = ThisThreadId();
    EXPECT_TRUE(health_.Rest(30s));
    rested = true;
  });
  // Nothing else holds it up once it has its id: asleep, it is in its rest.
  ASSERT_TRUE(WaitUntil([&] { return prober_thread != 0 && Sleeping(prober_thread); }, 5s));
  EXPECT_FALSE(rested.load());
  health_.NoteProbe(DataSource::kMembers, {});
  const auto woken = std::chrono::steady_clock::now();
  backoffice_prober.join();
  EXPECT_LT(std::chrono::steady_clock::now() - woken, 10s);
}

// The failure of a request that began before the source came back met the outage that is over:
// it neither makes the source fail again nor changes what the page shows.
TEST_F(SourceHealthTest, AFailureOfARequestBegunBeforeTheReturnIsStale) {
  health_.Note(DataSource::kMembers, &kRefused);
  health_.NoteProbe(DataSource::kMembers, std::unexpected(kRefused));
  auto stuck = std::make_unique<SourceRequest>(health_, DataSource::kMembers);
  EXPECT_EQ(stuck->ReturnsAtStart(), 0u);
  health_.NoteProbe(DataSource::kMembers, {});
  ASSERT_EQ(health_.Returns(DataSource::kMembers), 1u);
  stuck->Done(Result<>(std::unexpected(kSilent)));
  EXPECT_FALSE(health_.Failing(DataSource::kMembers));
  SourceRequest fresh(health_, DataSource::kMembers);
  EXPECT_EQ(fresh.ReturnsAtStart(), 1u);
  fresh.Done(Result<>(std::unexpected(kSilent)));
  EXPECT_TRUE(health_.Failing(DataSource::kMembers));
}

}  // namespace tidewell
