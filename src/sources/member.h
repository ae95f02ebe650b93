#pragma once
#include <cstdint>
#include <string>

// One row of the member database's users table.
struct Member {
  int64_t ID = 0;         // "id"; the key the profile fetch takes
  std::string Username;   // "username": the member's name, equal to the card holder's
  std::string UKey;       // "ukey": the identity-document number
  std::string Phone;      // "phone", from the column number
  std::string StoreID;    // "store_id", from the column 编号
  std::string Balance;    // "balance", from 余额 as the database writes the decimal; "0" for NULL
  int64_t Integral = 0;   // "integral": loyalty points

  bool operator==(const Member&) const = default;
};
