#include "support/display_app.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/display_wiring.h"
#include "support/mysql_fixture.h"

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
  auto sources = BuildDisplaySources(cfg, BuiltinDeployment(), lifetimes, logger);
  if (!sources) {
    ADD_FAILURE() << sources.error().Message();
    return nullptr;
  }
  return std::make_unique<WebApp>(std::move(*sources), std::make_shared<Config>(cfg), std::move(logger),
                                  std::move(clock), timing);
}

void WaitForFirstProbes(WebApp& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (DataSource source : kDataSources) {
    while (app.Display().Health().ProbeCount(source) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(app.Display().Health().ProbeCount(source), 0u) << SourceKey(source);
  }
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
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.Display().Health().Failing(source) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !app.Display().Health().Failing(source);
}

}  // namespace tidewell
