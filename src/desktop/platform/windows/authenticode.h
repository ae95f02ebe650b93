#pragma once
// The trust check a downloaded program must pass before it is started: a valid Authenticode
// signature, chained to a trusted root, whose signing certificate was issued to Microsoft.

#include <string>

#include "common/error.h"

namespace tidewell {

inline constexpr const wchar_t* kMicrosoftPublisher = L"Microsoft Corporation";

Result<> VerifyMicrosoftSignature(const std::wstring& path);

}  // namespace tidewell
