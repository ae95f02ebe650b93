#include "sources/mysql_usage_monitor_service.h"

#include <fmt/format.h>

#include "common/personal_data.h"
#include "sources/mysql_rows.h"

namespace tidewell {

namespace {

// Sent byte for byte as agreed with the billing database's owners, blanks and line feeds included: their
// query logs, and the filters they keep on them, know the statements by this exact text.
constexpr const char* kOnlineStatusSql =
    "\n        SELECT client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n        LIMIT 1\n    ";
constexpr const char* kRowCountSql =
    "\n        SELECT COUNT(*) as count\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n    ";

constexpr const char* kOnlineStatusFailed = "检查用户上机状态失败: ";
constexpr const char* kCurrentStatusFailed = "检查用户当前状态失败: ";
constexpr const char* kLoggedOutFailed = "检查用户下机状态失败: ";

}  // namespace

Result<bool> MysqlUsageMonitorService::CheckUserOnlineStatus(const std::string& paper_id,
                                                             const std::string& real_name) const {
  auto rows = TRY_WITH(db_->Query(kOnlineStatusSql, {paper_id, real_name}), kOnlineStatusFailed);
  auto found = TRY_WITH(rows.Next(), kOnlineStatusFailed);
  if (!found) {
    logger_->DebugFormat("用户 {} ({}) 已下机（表中无数据）", MaskedName{real_name}, MaskedIdentityNumber{paper_id});
    return false;
  }
  std::string client_name = rows.NullableText(0).value_or("");
  if (client_name.empty()) {
    logger_->DebugFormat("用户 {} ({}) 未上机（client_name为空）", MaskedName{real_name},
                         MaskedIdentityNumber{paper_id});
    return false;
  }
  logger_->DebugFormat("用户 {} ({}) 已上机，机器号: {}", MaskedName{real_name}, MaskedIdentityNumber{paper_id},
                       client_name);
  return true;
}

Result<bool> MysqlUsageMonitorService::SeatedNow(const std::string& paper_id, const std::string& real_name) {
  auto seated = TRY_WITH(CheckUserOnlineStatus(paper_id, real_name), kCurrentStatusFailed);
  if (!seated) return false;
  logger_->DebugFormat("用户 {} ({}) 已上机", MaskedName{real_name}, MaskedIdentityNumber{paper_id});
  return true;
}

Result<bool> MysqlUsageMonitorService::HasLeft(const std::string& paper_id, const std::string& real_name) {
  auto rows = TRY_WITH(db_->Query(kRowCountSql, {paper_id, real_name}), kLoggedOutFailed);
  auto found = TRY_WITH(rows.Next(), kLoggedOutFailed);
  if (!found) return std::unexpected(WrapError(kLoggedOutFailed, kNoRowsText));
  auto count = TRY_WITH(rows.Int(0), kLoggedOutFailed);
  if (count != 0) return false;
  logger_->Info(fmt::format("用户 {} ({}) 已下机（表中无数据）", MaskName(real_name), MaskIdentityNumber(paper_id)));
  return true;
}

}  // namespace tidewell
