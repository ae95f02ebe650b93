#pragma once
// Windows error codes as the program's errors.

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

// The system's own text for an error code, "… (N)"; `module` names the library whose message
// table knows the code (WinHTTP's codes live in winhttp.dll), or null for the system's.
std::string WindowsErrorText(DWORD code, HMODULE module = nullptr);

// A failed file operation as OsError reports it on Linux, "open <path>: <system text>". A
// missing file or folder carries ENOENT, so IsNotExist answers the same on both systems.
Error WindowsError(DWORD code, std::string_view operation, std::string_view path);
