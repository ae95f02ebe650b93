#pragma once
// Reads the card holders waiting at the counter from the billing database.

#include <memory>
#include <vector>

#include "common/error.h"
#include "sources/card_record.h"
#include "sources/mysql_pool.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class MysqlCardReaderService : public CardReaderService {
 public:
  explicit MysqlCardReaderService(std::shared_ptr<MysqlPool> db) : db_(std::move(db)) {}

  // Every row with a paper ID and a name but no machine, in the order the database returns
  // them; a holder with two such rows is listed twice.
  Result<std::vector<CardRecord>> GetAllPendingCardRecords() override;

 private:
  std::shared_ptr<MysqlPool> db_;
};

}  // namespace tidewell
