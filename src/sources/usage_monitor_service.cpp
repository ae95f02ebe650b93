#include "sources/usage_monitor_service.h"

#include <fmt/format.h>

namespace {

constexpr const char* kOnlineStatusSql =
    "\n        SELECT client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n        LIMIT 1\n    ";
// COUNT yields one row even when nothing matches, so a result without rows is treated as an error
// in HasLeft and not as a holder who left.
constexpr const char* kRowCountSql =
    "\n        SELECT COUNT(*) as count\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n    ";

constexpr const char* kOnlineStatusFailed = "检查用户上机状态失败: ";
constexpr const char* kCurrentStatusFailed = "检查用户当前状态失败: ";
constexpr const char* kLoggedOutFailed = "检查用户下机状态失败: ";

}  // namespace

Result<bool> UsageMonitorService::CheckUserOnlineStatus(const std::string& paperID,
                                                        const std::string& realName) const {
  auto rows = TRY_WITH(db->Query(kOnlineStatusSql, {paperID, realName}), kOnlineStatusFailed);
  auto found = TRY_WITH(rows.Next(), kOnlineStatusFailed);
  if (!found) {
    logger->Debug(fmt::format("用户 {} ({}) 已下机（表中无数据）", realName, paperID));
    return false;
  }
  std::string clientName = rows.NullableText(0).value_or("");
  if (clientName.empty()) {
    logger->Debug(fmt::format("用户 {} ({}) 未上机（client_name为空）", realName, paperID));
    return false;
  }
  logger->Debug(fmt::format("用户 {} ({}) 已上机，机器号: {}", realName, paperID, clientName));
  return true;
}

Result<bool> UsageMonitorService::CheckUserJustLoggedIn(const std::string& paperID,
                                                        const std::string& realName,
                                                        SqlTime /*since*/) const {
  auto seated = TRY_WITH(CheckUserOnlineStatus(paperID, realName), kCurrentStatusFailed);
  if (!seated) return false;
  logger->Debug(fmt::format("用户 {} ({}) 已上机", realName, paperID));
  return true;
}

Result<bool> UsageMonitorService::CheckUserJustLoggedOut(const std::string& paperID,
                                                         const std::string& realName) const {
  auto rows = TRY_WITH(db->Query(kRowCountSql, {paperID, realName}), kLoggedOutFailed);
  auto found = TRY_WITH(rows.Next(), kLoggedOutFailed);
  if (!found) return std::unexpected(wrapError(kLoggedOutFailed, NoRowsText));
  auto count = TRY_WITH(rows.Int(0), kLoggedOutFailed);
  if (count != 0) return false;
  logger->Info(fmt::format("用户 {} ({}) 已下机（表中无数据）", realName, paperID));
  return true;
}
