#pragma once
// Reading the back office's JSON replies and writing the profile out again.
//
// Reading is strict: a key fills the field of the same name, else one that differs only in
// the case of ASCII letters; absent and null leave a field empty; integers are whole JSON
// numbers in the int64 range (12.0 and 1e3 are not), texts only strings, booleans only true
// and false, lists only arrays, records only objects. One value of the wrong kind anywhere
// fails the whole reply, so a half-read profile is never shown. A body of just `null` is an
// empty record. A reply whose arrays and objects nest deeper than kMaxJsonDepth is refused
// before it is parsed.

#include <string_view>

#include "common/error.h"
#include "common/json_writer.h"
#include "sources/auth_service.h"
#include "sources/profile_model.h"

Result<LoginResponse> DecodeLoginResponse(std::string_view body);
Result<ProfileResponse> DecodeProfileResponse(std::string_view body);

// The profile as one JSON object: keys in record order, absent lists as null, present ones
// as arrays, empty any-values as null, a trend entry without the pair it does not use.
void WriteProfileData(JsonWriter& out, const ProfileData& data);
