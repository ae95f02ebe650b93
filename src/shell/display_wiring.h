#pragma once
// The data sources of the display, built on the configuration: the billing pool shared by the
// card reader and the usage monitor, the member pool, and the back-office session.

#include <memory>

#include "common/error.h"
#include "common/logger.h"
#include "config/config.h"
#include "display/display_sources.h"

// Opens and pings both databases and builds the data sources on them.
Result<DisplaySources> BuildDisplaySources(const Config& cfg, std::shared_ptr<Logger> logger);
