// The process context on the sandbox: an application object that a newer one replaced goes
// away, with its pools, clients and threads, once nothing uses it, whatever else runs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "shell/app_context.h"
#include "support/display_app.h"
#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"
#include "support/wait_until.h"
#include "support/test_log.h"

namespace tidewell {

using namespace std::chrono_literals;

TEST(AppContext, AReplacedApplicationObjectGoesAlthoughTheMonitorRuns) {
  FakeBackoffice backoffice;
  TestLog log(LogLevel::kDebug);
  // Never destroyed, as main's: the application object's probers may still be at work when the
  // process ends.
  static AppContext* const ctx = new AppContext();
  ctx->app_logger = log.Get();
  auto cfg = std::make_shared<Config>(SandboxDisplayConfig(backoffice.BaseURL()));
  cfg->monitoring.check_interval = 1;
  ctx->PublishConfig(cfg, false);
  ASSERT_TRUE(InitWebApp(*ctx).has_value());
  std::weak_ptr<WebApp> first = ctx->CurrentApp();

  StartMonitoringOnce(*ctx);
  ASSERT_TRUE(WaitUntil([&] { return log.Text().find("DEBUG: 后台监控检查...") != std::string::npos; }, 5s))
      << "the monitor did not run";

  ASSERT_TRUE(InitWebApp(*ctx).has_value());
  EXPECT_TRUE(first.expired());
  ASSERT_NE(ctx->CurrentApp(), nullptr);
  // The new object's first probes (TLS handshakes with the sandbox) end before the process does:
  // its exit tears the TLS library down under any thread still in one.
  WaitForFirstProbes(*ctx->CurrentApp());
}

TEST(AppContext, TheMonitorEndsWithItsContextWithoutSittingOutItsPeriod) {
  TestLog log(LogLevel::kDebug);
  auto ctx = std::make_unique<AppContext>();
  ctx->app_logger = log.Get();
  auto cfg = std::make_shared<Config>(DefaultConfig(BuiltinDeployment()));
  cfg->monitoring.check_interval = 24 * 3600;
  ctx->PublishConfig(cfg, false);
  StartMonitoringOnce(*ctx);
  StartMonitoringOnce(*ctx);  // the second start finds the first one running
  // The monitor waits a day for its first line: only the stop's wake lets the context go now.
  ctx.reset();
  EXPECT_EQ(log.Text().find("后台监控检查"), std::string::npos) << log.Text();
}

}  // namespace tidewell
