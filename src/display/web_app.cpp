#include "display/app_state.h"

// The application object arrives with the data sources; until then normal mode has nothing to
// build and no monitor to start.
Result<> initWebApp(std::shared_ptr<Logger>) { return {}; }

void startMonitoringOnce() {
  std::call_once(monitorOnce, [] {});
}
