#pragma once
// The application object: the display state over the data sources, bound to the configuration
// in force when it was built, with the event stream that tells listening pages of each change
// and the watcher that brings card reads to them. The routes (routes.cpp) call into it.

#include <atomic>
#include <memory>
#include <string>

#include "config/config.h"
#include "common/logger.h"
#include "display/customer_display.h"
#include "display/display_events.h"
#include "display/source_health.h"
#include "display/source_prober.h"
#include "display/swipe_watcher.h"

namespace tidewell {

// Display pages that may listen at once: the docked panel and a few browser tabs.
inline constexpr size_t kMaxEventStreams = 4;

struct DisplayTiming {
  std::chrono::milliseconds display_wait = kDisplayWait;
  std::chrono::milliseconds watch_period = kDefaultWatchPeriod;
  std::chrono::milliseconds probe_period = kDefaultProbePeriod;
  RetrySpacing retry_spacing;
};

class WebApp : public std::enable_shared_from_this<WebApp> {
 public:
  WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
         std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(), DisplayTiming timing = {});
  ~WebApp();

  CustomerDisplay& Display() { return display_; }

  // The /api/profile answer of the shown customer, rendered once per profile shown, so that
  // reading it never waits for a load in flight.
  std::shared_ptr<const std::string> ProfileAnswer();
  // The /api/health answer as things stand.
  std::string HealthAnswer();

  // A page listening for changes: its stream, and the watcher kept running while it listens.
  // It keeps the application object alive, and lets go of it last.
  struct Listener {
    std::shared_ptr<WebApp> app;
    std::unique_ptr<DisplayEvents::Stream> stream;
    SwipeWatcher::Listening watching;
  };
  // Null when kMaxEventStreams pages listen already, the application was retired, or it is
  // not owned by a shared_ptr (a listener outlives the request that opened it).
  std::unique_ptr<Listener> Listen();
  // Ends every listener's stream: a newer application object took over.
  void Retire() { events_.Close(); }

 private:
  struct RenderedProfile {
    std::shared_ptr<const ProfileResponse> profile;  // null: nobody shown
    std::string answer;
  };

  const std::shared_ptr<const Config> config_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<SourceHealth> health_;
  DisplayEvents events_{kMaxEventStreams};
  CustomerDisplay display_;
  std::atomic<std::shared_ptr<const RenderedProfile>> rendered_profile_;
  // Its thread runs checks on display_ and stops before anything above goes.
  SwipeWatcher watcher_;
  // Last: its threads tell the health, whose changes reach the events and the watcher; they stop
  // first.
  SourceProber prober_;
};

}  // namespace tidewell
