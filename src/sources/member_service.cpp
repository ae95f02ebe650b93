#include "sources/member_service.h"

namespace {

// Columns are read by position, so their order must match indexes 0 to 6 below.
constexpr const char* kFindMemberSql =
    "\n        SELECT id, username, ukey, number as phone, 编号 as store_id, 余额, integral \n"
    "        FROM users \n        WHERE ukey = ? \n        AND username = ? \n"
    "        AND 编号 = ?\n        LIMIT 1\n    ";

constexpr const char* kMemberNotFound = "未找到会员信息: ";
constexpr const char* kMemberLookupFailed = "查询会员信息失败: ";

}  // namespace

Result<Member> MemberService::FindMemberByPaperIDAndRealName(const std::string& paperID,
                                                             const std::string& realName,
                                                             const std::string& storeID) const {
  // Only "no such row" means "not a member": a database that fails says nothing about that.
  auto failed = [](const Error& cause) { return std::unexpected(wrapError(kMemberLookupFailed, cause)); };

  auto rows = db->Query(kFindMemberSql, {paperID, realName, storeID});
  if (!rows) return failed(rows.error());
  auto found = rows->Next();
  if (!found) return failed(found.error());
  if (!*found) {
    Error none = wrapError(kMemberNotFound, makeError(NoRowsText));
    none.kind = ErrorKind::NotFound;
    return std::unexpected(none);
  }

  auto read = [&]() -> Result<Member> {
    Member m;
    m.ID = TRY(rows->Int(0));
    m.Username = TRY(rows->Text(1));
    m.UKey = TRY(rows->Text(2));
    m.Phone = TRY(rows->Text(3));
    m.StoreID = TRY(rows->Text(4));
    m.Balance = rows->NullableText(5).value_or("0");
    m.Integral = TRY(rows->Int(6));
    return m;
  };
  auto member = read();
  if (!member) return failed(member.error());
  return member;
}
