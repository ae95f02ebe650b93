#pragma once
// Text at the Win32 boundary: the system speaks UTF-16, the rest of the program UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's own text for an error code, "… (N)"; `module` names the library whose message
// table knows the code (WinHTTP's codes live in winhttp.dll), or null for the system's.
std::string windowsErrorText(DWORD code, HMODULE module = nullptr);
