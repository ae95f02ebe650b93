#include "support/display_app.h"

#include <gtest/gtest.h>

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
                                      std::shared_ptr<Clock> clock) {
  auto sources = BuildDisplaySources(cfg, lifetimes, logger);
  if (!sources) {
    ADD_FAILURE() << sources.error().Message();
    return nullptr;
  }
  return std::make_unique<WebApp>(std::move(*sources), std::make_shared<Config>(cfg), std::move(logger),
                                  std::move(clock));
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

}  // namespace tidewell
