/*
 * Checks the member lookup against rows seeded in the sandbox member database. A lookup must match
 * paper id, name and store together, and its outcome is a member, a "not found" error or a "could
 * not be read" error. Tests seed first, then ask through a service on a newly opened pool; the
 * last one compares the prepared statement with a fixed text.
 */
#include "sources/mysql_member_service.h"

#include <gtest/gtest.h>

#include "support/mysql_fixture.h"

namespace tidewell {

namespace {

// The aliases matter beyond the SQL: a NULL in the table's number column is reported as "column
// phone is NULL", under the alias.
constexpr const char* kExpectedSql =
    "\n        SELECT id, username, ukey, number as phone, 编号 as store_id, 余额, integral \n"
    "        FROM users \n        WHERE ukey = ? \n        AND username = ? \n"
    "        AND 编号 = ?\n        LIMIT 1\n    ";

class MemberLookupTest : public MemberDatabaseTest {
 protected:
  MysqlMemberService Service() { return MysqlMemberService(*OpenPool(SandboxMemberDatabase())); }
  // Takes one or more parenthesised rows, in the column order of the INSERT below, and pastes them
  // into the statement as they are.
  void Seed(const std::string& values) {
    SandboxExec(SandboxMemberDatabase(),
                "INSERT INTO users (id, username, ukey, number, 编号, 余额, integral) VALUES " + values);
  }
};

}  // namespace

TEST_F(MemberLookupTest, FindsTheStoresMemberWithBalanceAsDecimalText) {
  Seed(
      "(7, '张三', 'P1', '13800000000', 'S1', 12.50, 30),"
      "(8, '李四', 'P2', '13900000000', 'S1', NULL, 0)");
  auto member = Service().FindStoreMember("P1", "张三", "S1");
  ASSERT_TRUE(member.has_value()) << member.error().Message();
  // The balance stays text, so 12.50 keeps its last zero instead of turning into 12.5.
  EXPECT_EQ(*member, (Member{7, "张三", "P1", "13800000000", "S1", "12.50", 30}));

  auto null_balance = Service().FindStoreMember("P2", "李四", "S1");
  ASSERT_TRUE(null_balance.has_value()) << null_balance.error().Message();
  EXPECT_EQ(null_balance->id, 8);
  // A NULL balance reads as "0", unlike a NULL phone or NULL points, which fail the lookup in the
  // next test.
  EXPECT_EQ(null_balance->balance, "0");
}

// Only a missing row is "not a member"; a row that cannot be read is a failed lookup.
TEST_F(MemberLookupTest, NotFoundAndUnreadableRowsAreToldApart) {
  Seed(
      "(1, '张三', 'P1', NULL, 'S1', 5.00, 1),"      // no phone
      "(2, '李四', 'P2', '139', 'S2', 5.00, 1),"     // another store
      "(3, '王五', 'P3', '137', 'S1', 5.00, NULL),"  // no points
      "(4, '赵六', 'P4', '136', '', 5.00, 1),"       // blank store
      "(5, '钱七', 'P5', '135', NULL, 5.00, 1)");    // no store
  struct Case {
    const char* paper_id;
    const char* real_name;
    const char* store;
    const char* error;
    ErrorKind kind;
  };
  // P1 and P3 match their rows and then fail on a NULL column, hence kInvalidInput. P2 and P4 miss
  // on the store. P5 misses even with an empty store id, because in SQL a NULL store is not equal
  // to the empty text. The last case pairs P1's id with another name, which matches no row.
  const Case cases[] = {
      {"P1", "张三", "S1", "查询会员信息失败: column phone is NULL", ErrorKind::kInvalidInput},
      {"P2", "李四", "S1", "未找到会员信息: 数据库中没有符合条件的记录", ErrorKind::kNotFound},
      {"P3", "王五", "S1", "查询会员信息失败: column integral is NULL", ErrorKind::kInvalidInput},
      {"P4", "赵六", "S1", "未找到会员信息: 数据库中没有符合条件的记录", ErrorKind::kNotFound},
      {"P5", "钱七", "", "未找到会员信息: 数据库中没有符合条件的记录", ErrorKind::kNotFound},
      {"P1", "李四", "S1", "未找到会员信息: 数据库中没有符合条件的记录", ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    auto member = Service().FindStoreMember(c.paper_id, c.real_name, c.store);
    ASSERT_FALSE(member.has_value()) << c.paper_id;
    EXPECT_EQ(member.error().Message(), c.error) << c.paper_id;
    EXPECT_EQ(member.error().kind, c.kind) << c.paper_id;
  }
  // An empty store id matches the rows whose store is the empty text, and only those.
  auto blank_store = Service().FindStoreMember("P4", "赵六", "");
  ASSERT_TRUE(blank_store.has_value()) << blank_store.error().Message();
  EXPECT_EQ(blank_store->id, 4);
}

TEST_F(MemberLookupTest, DuplicateMembersGiveExactlyOne) {
  // Both rows satisfy the three conditions. LIMIT 1 without an ORDER BY leaves the choice to the
  // server, so the test accepts either id.
  Seed("(10, '张三', 'P1', '138', 'S1', 1.00, 1), (11, '张三', 'P1', '138', 'S1', 2.00, 2)");
  auto member = Service().FindStoreMember("P1", "张三", "S1");
  ASSERT_TRUE(member.has_value()) << member.error().Message();
  EXPECT_TRUE(member->id == 10 || member->id == 11) << member->id;
}

TEST_F(MemberLookupTest, SendsItsSqlTextUnchanged) {
  Seed("(7, '张三', 'P1', '138', 'S1', 1.00, 1)");
  ExpectPreparedExactly(SandboxMemberDatabase(), {kExpectedSql}, [&](auto pool) {
    auto member = MysqlMemberService(pool).FindStoreMember("P1", "张三", "S1");
    ASSERT_TRUE(member.has_value()) << member.error().Message();
    EXPECT_EQ(member->id, 7);
  });
}

}  // namespace tidewell
