/*
 * Checks which rows of the sandbox billing database the card reader service reports as waiting. A
 * test inserts its rows first and then lists them through a service built on a newly opened pool.
 * The last test compares the statement the service prepares with a fixed text.
 */
#include "sources/mysql_card_reader_service.h"

#include <gtest/gtest.h>

#include "support/mysql_fixture.h"

namespace tidewell {

namespace {

// The spaces before some of the line breaks belong to the expected text, so trimming trailing
// blanks inside these literals changes what is compared.
constexpr const char* kExpectedSql =
    "\n        SELECT paper_id, real_name, client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id IS NOT NULL \n        AND paper_id != '' \n"
    "        AND real_name IS NOT NULL \n        AND real_name != '' \n"
    "        AND (client_name IS NULL OR client_name = '')\n    ";

class CardReaderTest : public BillingDatabaseTest {
 protected:
  MysqlCardReaderService Service() { return MysqlCardReaderService(*OpenPool(SandboxBillingDatabase())); }
};

}  // namespace

TEST_F(CardReaderTest, ListsWaitingHoldersInTableOrderWithDuplicates) {
  InsertRow("P1", "张三", nullptr);
  InsertRow("P2", "李四", "");
  InsertRow("P3", "王五", "PC-07");  // seated
  InsertRow("", "空号", nullptr);
  InsertRow("P4", "", nullptr);
  InsertRow(nullptr, "无号", nullptr);
  InsertRow("P5", nullptr, nullptr);
  InsertRow("P1", "张三", nullptr);  // the same holder read twice

  auto records = Service().GetAllPendingCardRecords();
  ASSERT_TRUE(records.has_value()) << records.error().Message();
  // A NULL and an empty client_name both come back as empty text. P1 stays in twice because the
  // query has no DISTINCT, and the seated or incomplete rows are dropped by its WHERE clause.
  std::vector<CardRecord> expected{{"P1", "张三", ""}, {"P2", "李四", ""}, {"P1", "张三", ""}};
  EXPECT_EQ(*records, expected);
}

TEST_F(CardReaderTest, NobodyWaitingIsAnEmptyListNotAnError) {
  auto empty = Service().GetAllPendingCardRecords();
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  // The table now has rows, but their client_name is filled in, so the list is empty because of
  // the filter.
  InsertRow("P1", "张三", "PC-01");
  InsertRow("P2", "李四", "PC-02");
  auto all_seated = Service().GetAllPendingCardRecords();
  ASSERT_TRUE(all_seated.has_value()) << all_seated.error().Message();
  EXPECT_TRUE(all_seated->empty());
}

TEST_F(CardReaderTest, SendsItsSqlTextUnchanged) {
  InsertRow("P1", "张三", nullptr);
  ExpectPreparedExactly(SandboxBillingDatabase(), {kExpectedSql}, [&](auto pool) {
    auto records = MysqlCardReaderService(pool).GetAllPendingCardRecords();
    ASSERT_TRUE(records.has_value()) << records.error().Message();
    EXPECT_EQ(records->size(), 1u);
  });
}

}  // namespace tidewell
