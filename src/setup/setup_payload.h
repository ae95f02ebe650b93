#pragma once
// The body of the three setup POST routes, its decoding and normalisation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"

struct setupPayload {
  DatabaseConfig External;  // external
  std::string StoreID;      // store_id (replaced by the account name)
  struct {
    std::string BaseURL;  // base_url (replaced by the deployment's default)
    std::string Username;
    std::string Password;
  } Backend;
  int64_t ServerPort = 0;     // server_port
  int64_t CheckInterval = 0;  // check_interval

  // Fills defaults and derived fields in place; idempotent.
  void normalize(const DeploymentSettings& deployment);
  // normalize(), then requires the back-office account and password.
  Result<> validate(const DeploymentSettings& deployment);
  // normalize(), then a new record: `current` (the defaults when there is none) with this
  // payload written in.
  std::shared_ptr<Config> toConfig(const Config* current, const DeploymentSettings& deployment);
};

// Decodes the first JSON value of the body. Member names match in any letter case, unknown
// members are ignored, null leaves a field as it is; a member of the wrong kind fails, and so
// does a body nesting arrays and objects deeper than MaxJsonDepth.
Result<setupPayload> decodeSetupPayload(std::string_view body);
