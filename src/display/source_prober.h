#pragma once
// Watches the sources that fail: for each one a thread that rests while the source works and,
// while it fails, probes it once a period (a connect and a ping, or one plain request; never a
// customer's load), so the health learns of its return within a period. Each source is probed
// once at the start as well, so that a source missing from the start is known before a
// customer's load has to meet it.

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "display/display_sources.h"
#include "display/source_health.h"
#include "sources/source_interfaces.h"

namespace tidewell {

inline constexpr std::chrono::milliseconds kDefaultProbePeriod{2000};
// A probe's exchange may take this long at least, whatever the period: a connect and a TLS
// handshake across the vendor's WAN take several round trips.
inline constexpr std::chrono::milliseconds kMinProbeTime{1000};

class SourceProber {
 public:
  // Null probes are not run. Threads start here and stop in the destructor.
  SourceProber(SourceHealth& health, SourceProbes probes, std::chrono::milliseconds period = kDefaultProbePeriod);
  ~SourceProber();
  SourceProber(const SourceProber&) = delete;
  SourceProber& operator=(const SourceProber&) = delete;

 private:
  void Run(DataSource source, const std::shared_ptr<SourceProbe>& probe);
  std::chrono::milliseconds Limit() const { return std::max(period_, kMinProbeTime); }

  SourceHealth& health_;
  const std::chrono::milliseconds period_;
  std::vector<std::thread> threads_;
};

}  // namespace tidewell
