/*
 * Builds the display application on the sandbox databases and the fake back office, and runs
 * single handlers on it without a listener.
 */
#include "support/display_app.h"

#include <gtest/gtest.h>

#include "shell/display_wiring.h"
#include "support/mysql_fixture.h"

std::unique_ptr<WebApp> NewSandboxDisplayApp(const FakeBackoffice& backoffice, std::shared_ptr<Logger> logger,
                                             std::shared_ptr<Clock> clock) {
  Config cfg;
  cfg.database.external = SandboxBillingDatabase();
  cfg.database.our = SandboxMemberDatabase();
  cfg.backend.base_url = backoffice.BaseURL();
  cfg.backend.auth = {"store-1", "pw"};
  cfg.store_id = "store-1";
  auto sources = BuildDisplaySources(cfg, logger);
  if (!sources) {
    ADD_FAILURE() << sources.error().Message();
    return nullptr;
  }
  // The logger is moved only here, because building the sources above still needed it; the app
  // gets its own copy of the configuration.
  return std::make_unique<WebApp>(std::move(*sources), std::make_shared<Config>(cfg), std::move(logger),
                                  std::move(clock));
}

std::string AnswerBody(WebApp& app, WebAppHandler handler, const httplib::Request& req) {
  httplib::Response res;
  handler(app, req, res);
  return res.body;
}
