#pragma once
// The panel of another running copy of this installation, as a second start of it sees it.

#include <cstdint>
#include <string>

namespace tidewell {

// Asks the panel window of the running copy of the program in `program_folder` to expand from
// its peek strip, come to the front and take the focus. `holder_process_id` is that copy's
// process where the platform's claim records it (0: unknown). False when no such window was
// found: no display, the browser fallback, or a copy whose window is not open yet.
bool BringRunningPanelForward(const std::string& program_folder, int64_t holder_process_id);

}  // namespace tidewell
