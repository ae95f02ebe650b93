#pragma once
// What the back office answers to a login, as the session and the reply decoder share it.

#include <string>

namespace tidewell {

// The login reply. Only Success decides; Message explains a refusal; the rest is carried.
struct LoginResponse {
  bool success = false;     // success
  std::string user_type;    // user_type
  std::string expire_time;  // expire_time
  std::string redirect;     // redirect
  std::string message;      // message
};

}  // namespace tidewell
