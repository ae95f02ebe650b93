#pragma once
// Windows starts the program again after a crash or a hang, once it has run for a minute:
// the panel comes back without the staff having to know how to start it.

#include <string>
#include <vector>

namespace tidewell {

// The arguments Windows is given for the restart. They carry the working directory of this
// start: the restarted program writes app.log where this one did, not in the folder of
// whatever process Windows starts it from.
std::wstring RestartArguments(const std::wstring& working_directory);

// The working directory named by a restart's arguments (the process's, without the program
// itself), or empty when the process was not started by a restart.
std::wstring RestartWorkingDirectory(const std::vector<std::wstring>& arguments);

// Registers the process for a restart after a crash or a hang, not after an update or a
// reboot: the setup program and the Run value start it then. True when Windows took it.
bool RegisterForRestart();

}  // namespace tidewell
