#pragma once
// The probes of the sources the display reads: a database by a connection of its own and a ping,
// the back office by one plain request to its base address. Each, once its source answers again,
// makes the connections kept from before the failure untrusted, so that the next customer's
// request does not go into one that a gateway forgot meanwhile.

#include <chrono>
#include <memory>
#include <string>

#include "sources/http_client.h"
#include "sources/mysql_pool.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class MysqlPoolProbe : public SourceProbe {
 public:
  explicit MysqlPoolProbe(std::shared_ptr<MysqlPool> pool) : pool_(std::move(pool)) {}
  Result<> Probe(std::chrono::milliseconds limit) override { return pool_->Probe(limit); }

 private:
  const std::shared_ptr<MysqlPool> pool_;
};

// Any reply below 500 means the back office answers; a 5xx is a gateway or a server that is
// down behind it.
class BackofficeProbe : public SourceProbe {
 public:
  BackofficeProbe(std::string base_url, std::shared_ptr<HttpConnectionCache> cache)
      : base_url_(std::move(base_url)), cache_(std::move(cache)) {}
  Result<> Probe(std::chrono::milliseconds limit) override;

 private:
  const std::string base_url_;
  const std::shared_ptr<HttpConnectionCache> cache_;
};

}  // namespace tidewell
