#pragma once
// Tells whether one card holder has sat down at a machine or left, from the billing database.

#include <memory>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "sources/mysql_pool.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class MysqlUsageMonitorService : public UsageMonitorService {
 public:
  MysqlUsageMonitorService(std::shared_ptr<MysqlPool> db, std::shared_ptr<Logger> logger)
      : db_(std::move(db)), logger_(std::move(logger)) {}

  // True when the first row for the holder names a machine. No row at all is no error: the
  // holder has left, which is not "seated".
  Result<bool> CheckUserOnlineStatus(const std::string& paper_id, const std::string& real_name) const;

  // Whether the holder is seated now: the current row alone decides.
  Result<bool> SeatedNow(const std::string& paper_id, const std::string& real_name) override;

  // True when the table holds no row at all for the holder.
  Result<bool> HasLeft(const std::string& paper_id, const std::string& real_name) override;

 private:
  std::shared_ptr<MysqlPool> db_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace tidewell
