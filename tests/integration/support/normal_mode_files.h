#pragma once
// The two files of a program whose setup is done, for tests that run the real binary against
// the sandbox databases and a fake back office.

#include <string>

#include "config/config.h"

namespace tidewell {

// deployment.yaml: the sandbox member database and the back office at `backoffice_url`. A
// `member_port` above 0 takes the place of the sandbox's (a relay in front of it). `extra_yaml`
// follows the member database's block as it is: its lines indented by two blanks belong to that
// block ("  tls: verify\n"), the others are keys of their own.
std::string SandboxDeploymentYaml(const std::string& backoffice_url, int64_t member_port = 0,
                                  const std::string& extra_yaml = "");

// config.yaml: the billing database `billing`, the back office at `backoffice_url` signed in with
// the store's own account `store`/`password`, and the listener on `port`. Ends with the server
// section, so a test may append sections of its own.
std::string NormalModeConfig(const DatabaseConfig& billing, const std::string& backoffice_url, const std::string& store,
                             const std::string& password, int port);

// The member rows (for SeedMembers) of the counter the running-program tests play: 张三 and 李四
// of store-7, the first with a balance and points, the second with neither, and 王五 of
// another store.
inline constexpr char kCounterMembers[] =
    "(501, '张三', '110101199001011234', '13800000001', 'store-7', 56.50, 10),"
    "(502, '李四', '110101199202022345', '13800000002', 'store-7', NULL, 0),"
    "(503, '王五', '110101199303033456', '13800000003', 'other-store', 1.00, 0)";

}  // namespace tidewell
