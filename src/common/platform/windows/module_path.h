#pragma once
// The running executable's full path as Windows holds it.

#include <string>

namespace tidewell {

// The path in the system's own UTF-16, so that no character of it is lost; empty when Windows
// cannot tell, with GetLastError() saying why.
std::wstring ModuleFileNameW();

}  // namespace tidewell
