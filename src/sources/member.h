#pragma once
#include <cstdint>
#include <string>

namespace tidewell {

// One row of the member database's users table.
struct Member {
  int64_t id = 0;        // "id"; the key the profile fetch takes
  std::string username;  // "username": the member's name, equal to the card holder's
  std::string u_key;     // "ukey": the identity-document number
  std::string phone;     // "phone", from the column number
  std::string store_id;  // "store_id", from the column 编号
  std::string balance;   // "balance", from 余额 as the database writes the decimal; "0" for NULL
  int64_t integral = 0;  // "integral": loyalty points

  bool operator==(const Member&) const = default;
};

}  // namespace tidewell
