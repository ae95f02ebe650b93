#pragma once
// A profile fetched as the display fetches one: the session's login, then the request on the
// cookies it set.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "sources/source_interfaces.h"

namespace tidewell {

inline Result<ProfileResponse> LogInAndFetch(ProfileService& profiles, int64_t member_id, const std::string& user,
                                             const std::string& password) {
  TRY(profiles.LogIn(user, password));
  return profiles.FetchProfile(member_id);
}

}  // namespace tidewell
