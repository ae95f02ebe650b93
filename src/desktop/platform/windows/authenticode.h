#pragma once
// The trust check a downloaded program must pass before it is started: a valid Authenticode
// signature, chained to a trusted root, whose signing certificate was issued to Microsoft.

#include <windows.h>

#include <string>

#include "common/error.h"

namespace tidewell {

inline constexpr const wchar_t* kMicrosoftPublisher = L"Microsoft Corporation";

// Reads the file through `file`, an open handle to it with at least read access, so that what is
// checked is the file held, not whatever `path` names by then; `path` is what Windows reports
// the check for.
Result<> VerifyMicrosoftSignature(HANDLE file, const std::wstring& path);

}  // namespace tidewell
