#include "sources/card_reader_service.h"

namespace {

// The column order here fixes the indices 0, 1 and 2 read below.
constexpr const char* kPendingCardsSql =
    "\n        SELECT paper_id, real_name, client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id IS NOT NULL \n        AND paper_id != '' \n"
    "        AND real_name IS NOT NULL \n        AND real_name != '' \n"
    "        AND (client_name IS NULL OR client_name = '')\n    ";

constexpr const char* kQueryFailed = "查询刷卡记录失败: ";
constexpr const char* kScanFailed = "扫描记录失败: ";
constexpr const char* kIterationFailed = "遍历记录失败: ";

}  // namespace

Result<std::vector<CardRecord>> CardReaderService::GetAllPendingCardRecords() const {
  auto rows = db->Query(kPendingCardsSql);
  if (!rows) return std::unexpected(wrapError(kQueryFailed, rows.error()));

  std::vector<CardRecord> records;
  for (;;) {
    auto more = rows->Next();
    if (!more) return std::unexpected(wrapError(kIterationFailed, more.error()));
    if (!*more) break;
    auto paperID = rows->Text(0);
    if (!paperID) return std::unexpected(wrapError(kScanFailed, paperID.error()));
    auto realName = rows->Text(1);
    if (!realName) return std::unexpected(wrapError(kScanFailed, realName.error()));
    records.push_back(CardRecord{std::move(*paperID), std::move(*realName),
                                 rows->NullableText(2).value_or("")});
  }
  return records;
}
