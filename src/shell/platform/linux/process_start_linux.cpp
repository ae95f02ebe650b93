#include "shell/process_start.h"

namespace tidewell {

// A Linux process starts with everything the program expects.
void PrepareProcess() {}

// On Linux a crash leaves what the system's core dump settings keep; nothing to name here.
void ReportEarlierCrash(Logger&) {}

}  // namespace tidewell
