#pragma once
// Starting the program when the current user logs on. On Linux an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/Tidewell.desktop (setup/platform/linux); on Windows the
// "Tidewell" value under the current user's Run key (setup/platform/windows). Either way the program starts in its own directory, so the relative
// app.log lands beside the executable.

#include "common/error.h"

namespace tidewell {

// Writes (true) or removes (false) the entry for the running executable; the error says why
// it could not. Removing an entry that is not there is no failure.
Result<> SetRunAtStartup(bool enabled);

}  // namespace tidewell
