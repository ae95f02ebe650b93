#pragma once
// The XDG autostart entry of the running executable.

#include <string>
#include <string_view>

#include "common/error.h"
#include "setup/run_at_startup.h"

namespace tidewell {

// The directory that holds the autostart entries: $XDG_CONFIG_HOME/autostart, or
// $HOME/.config/autostart when XDG_CONFIG_HOME is unset, empty or relative. An error when
// neither gives an absolute path.
Result<std::string> AutostartDirectory();

// Writes the entry for `executable_path` into `directory` (created when missing) atomically.
Result<> WriteAutostartEntry(const std::string& directory, std::string_view executable_path);

// Removes the entry from `directory`; an entry that is not there is no failure.
Result<> RemoveAutostartEntry(const std::string& directory);

inline constexpr std::string_view kAutostartFileName = "Tidewell.desktop";

// The Exec value that runs `path` with no arguments: the path as one quoted argument, with
// the quoting, field-code and string-value escapes of desktop entries applied.
std::string DesktopExecQuote(std::string_view path);

// A desktop entry's string value: backslash, line feed, tab and carriage return escaped, and
// a blank at either end, which readers would otherwise strip.
std::string DesktopStringValue(std::string_view text);

// The whole autostart entry for `executable_path`.
std::string AutostartDesktopEntry(std::string_view executable_path);

}  // namespace tidewell
