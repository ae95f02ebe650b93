#pragma once
// The body of the three setup POST routes, its decoding and normalisation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace tidewell {

struct SetupPayload {
  DatabaseConfig external;  // external
  std::string store_id;     // store_id (replaced by the account name)
  struct Backend {
    std::string base_url;  // base_url (replaced by the deployment's default)
    std::string username;
    std::string password;
  } backend;
  int64_t server_port = 0;     // server_port
  int64_t check_interval = 0;  // check_interval

  // Fills defaults and derived fields in place; idempotent.
  void Normalize(const DeploymentSettings& deployment);
  // Normalize(), then requires the back-office account and password.
  Result<> Validate(const DeploymentSettings& deployment);
  // Normalize(), then a new record: `current` (the defaults when there is none) with this
  // payload written in.
  std::shared_ptr<Config> ToConfig(const Config* current, const DeploymentSettings& deployment);
};

// Decodes the first JSON value of the body with the rules of common/json_reader.h. Member
// names match in any letter case (of several spellings only the one FindMember picks is read),
// unknown members are ignored, null leaves a field as it is; a member of the wrong kind fails,
// and so does a body nesting arrays and objects deeper than kMaxJsonDepth.
Result<SetupPayload> DecodeSetupPayload(std::string_view body);

}  // namespace tidewell
