#pragma once
// Finds the member of a store that matches a card holder, in the member database.

#include <memory>
#include <string>

#include "common/error.h"
#include "sources/member.h"
#include "sources/mysql_pool.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class MysqlMemberService : public MemberService {
 public:
  explicit MysqlMemberService(std::shared_ptr<MysqlPool> db) : db_(std::move(db)) {}

  // The first member whose ukey, username and store all equal the arguments. Not being a
  // member of this store is an error of kind kNotFound ("未找到会员信息: …"); any other failure
  // (the database, a row that cannot be read) is of kind kFailed ("查询会员信息失败: …").
  // Nothing is logged.
  Result<Member> FindStoreMember(const std::string& paper_id, const std::string& real_name,
                                 const std::string& store_id) override;

 private:
  std::shared_ptr<MysqlPool> db_;
};

}  // namespace tidewell
