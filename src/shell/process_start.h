#pragma once
// What the operating system needs settled in the process before anything else runs, and what
// an earlier run of the process left behind for the log.

namespace tidewell {

class Logger;

void PrepareProcess();

// One log line naming what the last crash left for whoever looks into it, when no earlier
// start named it yet.
void ReportEarlierCrash(Logger& logger);

}  // namespace tidewell
