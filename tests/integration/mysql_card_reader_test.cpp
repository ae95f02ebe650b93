#include "sources/card_reader_service.h"

#include <gtest/gtest.h>

#include "support/mysql_fixture.h"

namespace {

constexpr const char* kExpectedSql =
    "\n        SELECT paper_id, real_name, client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id IS NOT NULL \n        AND paper_id != '' \n"
    "        AND real_name IS NOT NULL \n        AND real_name != '' \n"
    "        AND (client_name IS NULL OR client_name = '')\n    ";

class CardReaderTest : public BillingDatabaseTest {
 protected:
  CardReaderService service() { return CardReaderService(*OpenPool(SandboxBillingDatabase())); }
};

}  // namespace

TEST_F(CardReaderTest, ListsWaitingHoldersInTableOrderWithDuplicates) {
  insertRow("P1", "张三", nullptr);
  insertRow("P2", "李四", "");
  insertRow("P3", "王五", "PC-07");  // seated
  insertRow("", "空号", nullptr);
  insertRow("P4", "", nullptr);
  insertRow(nullptr, "无号", nullptr);
  insertRow("P5", nullptr, nullptr);
  insertRow("P1", "张三", nullptr);  // the same holder read twice

  auto records = service().GetAllPendingCardRecords();
  ASSERT_TRUE(records.has_value()) << records.error().message();
  std::vector<CardRecord> expected{{"P1", "张三", ""}, {"P2", "李四", ""}, {"P1", "张三", ""}};
  EXPECT_EQ(*records, expected);
}

TEST_F(CardReaderTest, NobodyWaitingIsAnEmptyListNotAnError) {
  auto empty = service().GetAllPendingCardRecords();
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  insertRow("P1", "张三", "PC-01");
  insertRow("P2", "李四", "PC-02");
  auto allSeated = service().GetAllPendingCardRecords();
  ASSERT_TRUE(allSeated.has_value()) << allSeated.error().message();
  EXPECT_TRUE(allSeated->empty());
}

TEST_F(CardReaderTest, SendsItsSqlTextUnchanged) {
  insertRow("P1", "张三", nullptr);
  ExpectPreparedExactly(SandboxBillingDatabase(), {kExpectedSql}, [&](auto pool) {
    auto records = CardReaderService(pool).GetAllPendingCardRecords();
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_EQ(records->size(), 1u);
  });
}
