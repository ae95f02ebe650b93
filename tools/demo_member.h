#pragma once
// The demo café's members as both simulators know them: the rows of the member table, dumped
// once by scripts/demo after seeding, so that the back office's profiles and the card holders
// at the counter name the same people the member database holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tidewell {

struct DemoMember {
  int64_t id = 0;
  std::string username;  // full name, as on the identity card
  std::string ukey;      // identity-document number
  std::string phone;
  std::string balance;  // decimal text as the database writes it
  int64_t integral = 0;
};

// Parses the tab-separated rows that `mariadb --batch --skip-column-names` prints for
// `SELECT id, username, ukey, number, 余额, integral`: the client's \t, \n and \\ escapes are
// undone and NULL becomes empty text (a NULL balance reads "0").
Result<std::vector<DemoMember>> ParseDemoMembers(std::string_view text);
Result<std::vector<DemoMember>> ReadDemoMembers(const std::string& path);

}  // namespace tidewell
