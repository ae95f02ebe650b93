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

namespace tidewell {

using namespace std::chrono_literals;

TEST(AppContext, AReplacedApplicationObjectGoesAlthoughTheMonitorRuns) {
  FakeBackoffice backoffice;
  CapturedLog log(LogLevel::kDebug);
  // The monitor's thread runs for the life of the process, and so must what it reads.
  static AppContext* const ctx = new AppContext();
  ctx->app_logger = log.logger;
  auto cfg = std::make_shared<Config>(SandboxDisplayConfig(backoffice.BaseURL()));
  cfg->monitoring.check_interval = 1;
  ctx->PublishConfig(cfg, false);
  ASSERT_TRUE(InitWebApp(*ctx).has_value());
  std::weak_ptr<WebApp> first = ctx->CurrentApp();

  StartMonitoringOnce(*ctx);
  for (int i = 0; i < 50 && log.Text().find("DEBUG: 后台监控检查...") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(log.Text().find("DEBUG: 后台监控检查..."), std::string::npos) << "the monitor did not run";

  ASSERT_TRUE(InitWebApp(*ctx).has_value());
  EXPECT_TRUE(first.expired());
  ASSERT_NE(ctx->CurrentApp(), nullptr);
  // The new object's first probes (TLS handshakes with the sandbox) end before the process does:
  // its exit tears the TLS library down under any thread still in one.
  WaitForFirstProbes(*ctx->CurrentApp());
}

}  // namespace tidewell
