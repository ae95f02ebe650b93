#pragma once
// Text as the configuration file keeps it.

#include <string>

namespace tidewell {

// Valid UTF-8 text as a save writes it to the configuration file: the emitter writes U+FFFE,
// U+FFFF and their twins in the other planes as U+FFFD. Text that goes into a record passes
// through here, so the record in memory and its saved form are the same.
std::string AsSavedText(const std::string& utf8);

}  // namespace tidewell
