#pragma once
// A folder for this user alone, for what names customers: on Linux mode 0700; on Windows a
// protected list that grants the user and the system and nobody else, inherited by what is made
// in it (platform/linux/private_folder_linux.cpp, platform/windows/private_folder_windows.cpp).

#include <string>

#include "common/error.h"

namespace tidewell {

// Makes `folder` (its parent must exist) or narrows the one there to this user. Anything else of
// that name (a file, a link that could lead elsewhere) is removed first.
Result<> MakePrivateFolder(const std::string& folder);

}  // namespace tidewell
