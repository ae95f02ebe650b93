#pragma once
// The back-office session: a form login that answers with a small JSON record and sets the
// session cookies that the profile request then carries.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "common/mutex.h"
#include "sources/http_client.h"
#include "sources/login_response.h"

namespace tidewell {

// How long one exchange with the back office may take, connecting included: the session's
// and the profile's clients, and the setup page's test login.
inline constexpr std::chrono::seconds kBackofficeTimeout{10};

class AuthService {
 public:
  // A login reply is a small record; a longer body is refused while it is being read.
  static constexpr size_t kMaxReplyBytes = 64 * 1024;

  // `base_url` is used as written: the login path is appended to it, so a base ending in "/"
  // asks for "//api/auth/login.php".
  AuthService(std::string base_url, std::unique_ptr<HttpClient> client, std::shared_ptr<Logger> logger);

  // Logs in with the account; on success the session's cookies become those of this reply.
  // A failed login leaves the cookies of the last good one in place. The reply body and the
  // back office's message are quoted into the error text shortened (ExcerptForMessage).
  Result<LoginResponse> Login(const std::string& username, const std::string& password) EXCLUDES(cookie_lock_);

  // A copy of the cookies of the last successful login, empty before the first.
  std::vector<HttpCookie> GetCookies() const EXCLUDES(cookie_lock_);

 private:
  const std::string base_url_;
  const std::unique_ptr<HttpClient> client_;
  const std::shared_ptr<Logger> logger_;

  mutable Mutex cookie_lock_;
  std::vector<HttpCookie> cookies_ GUARDED_BY(cookie_lock_);
};

}  // namespace tidewell
