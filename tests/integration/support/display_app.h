#pragma once
// The display's application object on the real data sources — the sandbox databases and a fake
// back office — with its handlers called directly, no listener in between.

#include <memory>
#include <string>

#include "common/logger.h"
#include "config/config.h"
#include "sources/mysql_pool.h"
#include "display/display_sources.h"
#include "display/routes.h"
#include "support/fake_backoffice.h"

namespace tidewell {

// The configuration of store "store-1" on the sandbox databases, signed in to the back office at
// `backoffice_url` as store-1/pw.
Config SandboxDisplayConfig(const std::string& backoffice_url);

// The app of `cfg` with its pools' and connections' lifetimes. Null, with the test failed, when
// the data sources cannot be built.
std::unique_ptr<WebApp> NewDisplayApp(const Config& cfg, const PoolLifetimes& lifetimes, std::shared_ptr<Logger> logger,
                                      std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                                      DisplayTiming timing = {});

// Waits until each source has been probed once (as every new WebApp does), so that a test counts
// only the connections its customers make.
void WaitForFirstProbes(WebApp& app);

// Waits (a few seconds at most) until `source`'s probe has found it answering after a failure;
// true when it works.
bool WaitUntilWorking(WebApp& app, DataSource source);

// The app of store "store-1", signed in to `backoffice` as store-1/pw. Null, with the test
// failed, when the data sources cannot be built.
std::unique_ptr<WebApp> NewSandboxDisplayApp(const FakeBackoffice& backoffice, std::shared_ptr<Logger> logger,
                                             std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());

// The body of `handler`'s answer to `req`.
std::string AnswerBody(WebApp& app, WebAppHandler handler, const RouteRequest& req = {});

}  // namespace tidewell
