/*
 * Builds the application object on sandbox data sources and calls its handlers as plain functions.
 * NewSandboxDisplayApp makes a configuration from the fake back office's URL and passes it to
 * NewDisplayApp, which builds the sources first and then hands them to the app. The two waits poll
 * the health counters of that app, so it has to stay alive until they return.
 */
#include "support/display_app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/display_wiring.h"
#include "support/mysql_fixture.h"
#include "support/wait_until.h"

namespace tidewell {

Config SandboxDisplayConfig(const std::string& backoffice_url) {
  Config cfg;
  cfg.database.external = SandboxBillingDatabase();
  cfg.database.members = SandboxMemberDatabase();
  cfg.backend.base_url = backoffice_url;
  cfg.backend.auth = {"store-1", "pw"};
  cfg.store_id = "store-1";
  return cfg;
}

std::unique_ptr<WebApp> NewDisplayApp(const Config& cfg, const PoolLifetimes& lifetimes, std::shared_ptr<Logger> logger,
                                      std::shared_ptr<Clock> clock, DisplayTiming timing) {
  // The logger is copied here, not moved, because the app below takes the same pointer.
  auto sources = BuildDisplaySources(cfg, BuiltinDeployment(), lifetimes, logger);
  if (!sources) {
    ADD_FAILURE() << sources.error().Message();
    return nullptr;
  }
  return std::make_unique<WebApp>(std::move(*sources), std::make_shared<Config>(cfg), std::move(logger),
                                  std::move(clock), timing);
}

void WaitForFirstProbes(WebApp& app) {
  const SourceHealth& health = app.Display().Health();
  WaitUntil(
      [&] {
        return std::ranges::all_of(kDataSources, [&](DataSource source) { return health.ProbeCount(source) > 0; });
      },
      std::chrono::seconds(15), std::chrono::milliseconds(5));
  // The wait's own result is dropped; checking the counts again fails the test with the key of
  // each source still unprobed after 15 seconds.
  for (DataSource source : kDataSources) EXPECT_GT(health.ProbeCount(source), 0u) << SourceKey(source);
}

std::unique_ptr<WebApp> NewSandboxDisplayApp(const FakeBackoffice& backoffice, std::shared_ptr<Logger> logger,
                                             std::shared_ptr<Clock> clock) {
  return NewDisplayApp(SandboxDisplayConfig(backoffice.BaseURL()), PoolLifetimes{}, std::move(logger),
                       std::move(clock));
}

std::string AnswerBody(WebApp& app, WebAppHandler handler, const RouteRequest& req) {
  RouteAnswer res;
  handler(app, req, res);
  return res.body;
}

bool WaitUntilWorking(WebApp& app, DataSource source) {
  return WaitUntil([&] { return !app.Display().Health().Failing(source); }, std::chrono::seconds(10));
}

}  // namespace tidewell
