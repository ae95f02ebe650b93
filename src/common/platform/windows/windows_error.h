#pragma once
// Windows error codes as the program's errors: in words a café's staff can read, with the
// number for whoever looks further, and with the kind callers decide by.

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

// The text for a Windows error code, "<words> (N)". The network failures a café meets (no
// network, a name that does not resolve, a server that cannot be reached, a time-out, a TLS
// failure) have short sentences of our own; any other code takes Windows' own text, in
// Chinese where Windows has it, from the system's message table or, for WinHTTP's codes,
// from winhttp.dll's. A code nobody knows still says what kind of code it is.
std::string WindowsErrorText(DWORD code);

// How a caller should take a Windows error code: time-outs kTimedOut, no network or no
// connection kUnavailable, a missing file kNotFound, no permission kRefused, a full disk
// kTooLarge, a malformed address or reply kInvalidInput, else kFailed.
ErrorKind WindowsErrorKind(DWORD code);

// An error with the code's text and kind.
Error WindowsError(DWORD code);

// A failed file operation as OsError reports it on Linux, "open <path>: <system text>". A
// missing file or folder carries ENOENT, so IsNotExist answers the same on both systems.
Error WindowsError(DWORD code, std::string_view operation, std::string_view path);

}  // namespace tidewell
