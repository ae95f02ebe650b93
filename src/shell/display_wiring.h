#pragma once
// The data sources of the display, built on the configuration: the billing pool shared by the
// card reader and the usage monitor, the member pool, and the back-office session with the
// profile fetch on one connection cache.

#include <memory>

#include "common/error.h"
#include "common/logger.h"
#include "config/config.h"
#include "config/deployment.h"
#include "display/display_sources.h"
#include "sources/mysql_pool.h"

namespace tidewell {

// Opens pools to both databases, without connecting yet, and builds the data sources and their
// probes on them. `lifetimes` bounds how long the pools' and the back office's idle connections
// are trusted; the deployment says how each source's TLS is checked.
Result<DisplaySources> BuildDisplaySources(const Config& cfg, const DeploymentSettings& deployment,
                                           const PoolLifetimes& lifetimes, std::shared_ptr<Logger> logger);

}  // namespace tidewell
