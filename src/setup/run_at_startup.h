#pragma once
// Starting the program when the current user logs on. On Linux an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/Tidewell.desktop (setup/platform/linux); on Windows the
// "Tidewell" value under the current user's Run key (setup/platform/windows). Either way the program starts in its own directory, so the relative
// app.log lands beside the executable.

#include <string>
#include <string_view>

#include "common/error.h"

// Writes (true) or removes (false) the entry for the running executable; the error says why
// it could not. Removing an entry that is not there is no failure.
Result<> SetRunAtStartup(bool enabled);

// The Exec value that runs `path` with no arguments: the path as one quoted argument, with
// the quoting, field-code and string-value escapes of desktop entries applied.
std::string DesktopExecQuote(std::string_view path);

// A desktop entry's string value: backslash, line feed, tab and carriage return escaped, and
// a blank at either end, which readers would otherwise strip.
std::string DesktopStringValue(std::string_view text);

// The whole autostart entry for `executable_path`.
std::string AutostartDesktopEntry(std::string_view executable_path);

// The command line of the Windows Run value for a Windows executable path:
// cmd /c "cd /d "<directory>" && start "" "<path>"", every " in either written as \".
std::string WindowsRunCommandLine(std::string_view executable_path);
