#pragma once
// The command line of the Run value: plain text, no Windows types, so the Linux unit tests
// check it too.

#include <string>
#include <string_view>

namespace tidewell {

// The command line of the Windows Run value for a Windows executable path:
// cmd /c "cd /d "<directory>" && start "" "<path>"", every " in either written as \".
std::string WindowsRunCommandLine(std::string_view executable_path);

}  // namespace tidewell
