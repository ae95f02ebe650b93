#include "sources/mysql_member_service.h"

#include "sources/mysql_rows.h"

namespace tidewell {

namespace {

// Sent byte for byte as agreed with the member database's owners, blanks and line feeds included: their
// query logs, and the filters they keep on them, know the statements by this exact text.
constexpr const char* kFindMemberSql =
    "\n        SELECT id, username, ukey, number as phone, 编号 as store_id, 余额, integral \n"
    "        FROM users \n        WHERE ukey = ? \n        AND username = ? \n"
    "        AND 编号 = ?\n        LIMIT 1\n    ";

constexpr const char* kMemberNotFound = "未找到会员信息: ";
constexpr const char* kMemberLookupFailed = "查询会员信息失败: ";

}  // namespace

Result<Member> MysqlMemberService::FindStoreMember(const std::string& paper_id, const std::string& real_name,
                                                   const std::string& store_id) {
  // Only "no such row" means "not a member": a database that fails says nothing about that.
  auto failed = [](const Error& cause) { return std::unexpected(WrapError(kMemberLookupFailed, cause)); };

  auto rows = db_->Query(kFindMemberSql, {paper_id, real_name, store_id});
  if (!rows) return failed(rows.error());
  auto found = rows->Next();
  if (!found) return failed(found.error());
  if (!*found) {
    return std::unexpected(WrapError(kMemberNotFound, MakeError(kNoRowsText, ErrorKind::kNotFound)));
  }

  auto read = [&]() -> Result<Member> {
    Member m;
    m.id = TRY(rows->Int(0));
    m.username = TRY(rows->Text(1));
    m.u_key = TRY(rows->Text(2));
    m.phone = TRY(rows->Text(3));
    m.store_id = TRY(rows->Text(4));
    m.balance = rows->NullableText(5).value_or("0");
    m.integral = TRY(rows->Int(6));
    return m;
  };
  auto member = read();
  if (!member) return failed(member.error());
  return member;
}

}  // namespace tidewell
