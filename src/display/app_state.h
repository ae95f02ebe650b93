#pragma once
// The application object as the process publishes it.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/error.h"
#include "config/config.h"
#include "config/logger.h"
#include "display/display_sources.h"

class WebApp;

inline std::shared_ptr<WebApp> sharedApp;
inline std::shared_mutex appLock;
inline std::once_flag monitorOnce;

// Opens and pings both databases and builds the data sources on them: the billing pool shared
// by the card reader and the usage monitor, the member pool, and the back-office session.
Result<DisplaySources> BuildDisplaySources(const Config& cfg, std::shared_ptr<Logger> logger);

// Connects to both databases, builds the WebApp and publishes it in sharedApp.
Result<> initWebApp(std::shared_ptr<Logger> logger);

// Starts the background monitor, at most once per process, and returns at once.
void startMonitoringOnce();
