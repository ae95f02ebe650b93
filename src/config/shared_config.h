#pragma once
// Process-wide configuration state. sharedConfig and needsSetup are written together under
// configLock held exclusively; readers copy the pointer under the shared lock and then use
// the record freely, since a published Config is replaced, never changed.

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "config/config.h"
#include "config/logger.h"

// Written once at startup, before any other thread exists.
inline std::shared_ptr<Logger> appLogger;

inline std::shared_ptr<Config> sharedConfig;
inline std::atomic<bool> needsSetup{true};
inline std::shared_mutex configLock;

struct ConfigSnapshot {
  std::shared_ptr<Config> config;
  bool needsSetup = true;
};

inline ConfigSnapshot ReadSharedConfig() {
  std::shared_lock lock(configLock);
  return ConfigSnapshot{sharedConfig, needsSetup.load()};
}

inline void PublishConfig(std::shared_ptr<Config> cfg, bool setup) {
  std::unique_lock lock(configLock);
  sharedConfig = std::move(cfg);
  needsSetup.store(setup);
}
