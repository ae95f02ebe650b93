#include "sources/member_service.h"

namespace {

constexpr const char* kFindMemberSql =
    "\n        SELECT id, username, ukey, number as phone, 编号 as store_id, 余额, integral \n"
    "        FROM users \n        WHERE ukey = ? \n        AND username = ? \n"
    "        AND 编号 = ?\n        LIMIT 1\n    ";

constexpr const char* kMemberNotFound = "未找到会员信息: ";

}  // namespace

Result<Member> MemberService::FindMemberByPaperIDAndRealName(const std::string& paperID,
                                                             const std::string& realName,
                                                             const std::string& storeID) const {
  auto notFound = [](const Error& cause) { return std::unexpected(wrapError(kMemberNotFound, cause)); };

  auto rows = db->Query(kFindMemberSql, {paperID, realName, storeID});
  if (!rows) return notFound(rows.error());
  auto found = rows->Next();
  if (!found) return notFound(found.error());
  if (!*found) return notFound(makeError(NoRowsText));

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
  if (!member) return notFound(member.error());
  return member;
}
