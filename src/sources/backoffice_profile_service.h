#pragma once
// Fetches one member's profile statistics from the back office, logging in through the
// session first.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sources/auth_service.h"
#include "sources/http_client.h"
#include "sources/profile_model.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class BackofficeProfileService : public ProfileService {
 public:
  // Room for a profile with long lists; a longer body is refused while it is being read.
  static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

  // `auth_service` is shared with whoever else logs in through the same session.
  BackofficeProfileService(std::string base_url, std::unique_ptr<HttpClient> client,
                           std::shared_ptr<AuthService> auth_service);

  // The login the fetch rides on; the session's cookies are replaced by a successful one.
  Result<> LogIn(const std::string& username, const std::string& password) override;
  // Fetches with the session's current cookies, without logging in.
  Result<ProfileResponse> FetchProfile(int64_t user_id) override;

 private:
  const std::string base_url_;
  const std::unique_ptr<HttpClient> client_;
  const std::shared_ptr<AuthService> auth_service_;
};

}  // namespace tidewell
