#pragma once
// The application object as the process publishes it.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/error.h"
#include "config/logger.h"

class WebApp;

inline std::shared_ptr<WebApp> sharedApp;
inline std::shared_mutex appLock;
inline std::once_flag monitorOnce;

// Connects to both databases, builds the WebApp and publishes it in sharedApp.
Result<> initWebApp(std::shared_ptr<Logger> logger);

// Starts the background monitor, at most once per process, and returns at once.
void startMonitoringOnce();
