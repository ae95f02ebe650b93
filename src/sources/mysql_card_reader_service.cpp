#include "sources/mysql_card_reader_service.h"

namespace tidewell {

namespace {

// Sent byte for byte as agreed with the billing database's owners, blanks and line feeds included: their
// query logs, and the filters they keep on them, know the statements by this exact text.
constexpr const char* kPendingCardsSql =
    "\n        SELECT paper_id, real_name, client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id IS NOT NULL \n        AND paper_id != '' \n"
    "        AND real_name IS NOT NULL \n        AND real_name != '' \n"
    "        AND (client_name IS NULL OR client_name = '')\n    ";

constexpr const char* kQueryFailed = "查询刷卡记录失败: ";
constexpr const char* kScanFailed = "扫描记录失败: ";
constexpr const char* kIterationFailed = "遍历记录失败: ";

}  // namespace

Result<std::vector<CardRecord>> MysqlCardReaderService::GetAllPendingCardRecords() {
  auto rows = TRY_WITH(db_->Query(kPendingCardsSql), kQueryFailed);

  std::vector<CardRecord> records;
  for (;;) {
    auto more = TRY_WITH(rows.Next(), kIterationFailed);
    if (!more) break;
    auto paper_id = TRY_WITH(rows.Text(0), kScanFailed);
    auto real_name = TRY_WITH(rows.Text(1), kScanFailed);
    records.push_back(CardRecord{std::move(paper_id), std::move(real_name), rows.NullableText(2).value_or("")});
  }
  return records;
}

}  // namespace tidewell
