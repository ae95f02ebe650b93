#pragma once
// Finds the member of a store that matches a card holder, in the member database.

#include <memory>
#include <string>

#include "common/error.h"
#include "sources/member.h"
#include "sources/mysql_pool.h"

class MemberService {
 public:
  explicit MemberService(std::shared_ptr<MysqlPool> db) : db(std::move(db)) {}

  // The first member whose ukey, username and store all equal the arguments. Not being a
  // member of this store is reported as an error, like any other failure; nothing is logged.
  Result<Member> FindMemberByPaperIDAndRealName(const std::string& paperID,
                                                const std::string& realName,
                                                const std::string& storeID) const;

 private:
  std::shared_ptr<MysqlPool> db;
};
