#pragma once
// The probes of the sources the display reads: a database by a connection of its own and a ping,
// the back office by one plain request to its base address. Each, once its source is back after a
// failure, gives up the connections and requests from before it, so that no customer's request
// waits in one that a gateway forgot meanwhile.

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
  void Renew() override { pool_->Renew(); }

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
  void Renew() override { cache_->DistrustOlderConnections(); }

 private:
  const std::string base_url_;
  const std::shared_ptr<HttpConnectionCache> cache_;
};

}  // namespace tidewell
