// The probers: a source is probed only while it fails (and once at the start), at most once a
// period; on its return what was under way to it is given up before anyone is told it is back.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "common/file_io.h"
#include "display/source_prober.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

const Error kRefused = MakeError("无法连接到数据库服务器 (2002)", ErrorKind::kUnavailable);

struct ScriptedProbe : SourceProbe {
  explicit ScriptedProbe(SourceHealth& h) : health(h) {}
  SourceHealth& health;
  std::mutex lock;
  std::deque<bool> answers;  // what the next probes find; answering once they run out
  std::atomic<int> probes{0};
  std::atomic<int> renewals{0};
  std::atomic<bool> renewed_while_failing{false};

  Result<> Probe(std::chrono::milliseconds) override {
    ++probes;
    std::lock_guard hold(lock);
    if (answers.empty() || answers.front()) {
      if (!answers.empty()) answers.pop_front();
      return {};
    }
    answers.pop_front();
    return std::unexpected(kRefused);
  }
  void Renew() override {
    ++renewals;
    renewed_while_failing = health.Failing(DataSource::kMembers);
  }
};

// A source that never answers: its prober probes once a period throughout.
struct DeadProbe : SourceProbe {
  std::atomic<int> probes{0};
  Result<> Probe(std::chrono::milliseconds) override {
    ++probes;
    return std::unexpected(kRefused);
  }
  void Renew() override {}
};

}  // namespace

TEST(SourceProber, ProbesOnlyWhileTheSourceFailsAndRenewsBeforeItsReturnIsTold) {
  TempDir dir;
  SourceHealth health(std::make_shared<SteppedClock>(), Logger::NewLogger(dir.File("app.log")));
  auto probe = std::make_shared<ScriptedProbe>(health);
  // The billing database is down throughout: its probes, a period apart, count the periods in
  // which a prober of a working source must not probe.
  auto dead = std::make_shared<DeadProbe>();
  SourceProber prober(health, SourceProbes{dead, probe, nullptr}, 20ms);
  // The probe at the start.
  ASSERT_TRUE(WaitUntil([&] { return health.ProbeCount(DataSource::kMembers) == 1; }, 5s));
  const int beats = dead->probes;
  ASSERT_TRUE(WaitUntil([&] { return dead->probes >= beats + 5; }, 5s));
  EXPECT_EQ(probe->probes.load(), 1) << "probed while the source works";

  {
    std::lock_guard hold(probe->lock);
    probe->answers = {false, false, true};
  }
  health.Note(DataSource::kMembers, &kRefused);
  ASSERT_TRUE(WaitUntil([&] { return !health.Failing(DataSource::kMembers); }, 5s));
  EXPECT_EQ(probe->probes.load(), 4);
  EXPECT_EQ(health.Returns(DataSource::kMembers), 1u);
  EXPECT_EQ(probe->renewals.load(), 1);
  EXPECT_TRUE(probe->renewed_while_failing.load()) << "the return was told before the renewal";

  // A passing fault that the next probe finds mended is no return: nothing to give up.
  health.Note(DataSource::kMembers, &kRefused);
  ASSERT_TRUE(WaitUntil([&] { return !health.Failing(DataSource::kMembers); }, 5s));
  EXPECT_EQ(probe->renewals.load(), 1);
}

}  // namespace tidewell
