#pragma once
// A thread-safe pool of connections to one MariaDB database, with a keeper thread that keeps its
// idle connections known to the gateways on the way. The connections are in
// sources/mysql_connection.h, the rows a query gives in sources/mysql_rows.h.

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "config/config.h"
#include "config/database_tls.h"
#include "sources/mysql_rows.h"
#include "sources/mysql_values.h"

namespace tidewell {

// The time a pool measures its connections on (when each was made and last carried something)
// and its keeper sleeps by until the next ping is due. SteadyPoolClock() is the system's steady
// clock; a test steps one of its own.
class PoolClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PoolClock() = default;
  virtual TimePoint Now() = 0;
  // One wait, `lock` held as CondVar's waits have it: until Now() reaches `until`
  // (TimePoint::max(): no time limit) or `changed` is notified. It may end sooner; the caller
  // looks again.
  virtual void SleepUntil(CondVar& changed, Mutex& lock, TimePoint until) REQUIRES(lock) = 0;
};

std::shared_ptr<PoolClock> SteadyPoolClock();

// How long pooled connections are trusted. Gateways on the way to a database in the cloud (NAT,
// database proxies, load balancers) forget a connection that carries no data for as little as a
// minute, without a reset or a close; a query sent into such a connection waits out the whole
// read time-out. TCP keep-alive does not help: proxies count only data.
struct PoolLifetimes {
  // An idle connection is pinged once it has carried nothing for this long, which keeps it known
  // to the gateways; one whose ping fails is closed.
  std::chrono::seconds keepalive{50};
  // An idle connection that has carried nothing for longer (its ping missed or late) is closed
  // instead of being trusted with a query.
  std::chrono::seconds max_idle{55};
  // A connection older than this is closed when it comes back, so that none lives for ever.
  std::chrono::seconds max_lifetime{30 * 60};
  // What these spans are measured on.
  std::shared_ptr<PoolClock> clock = SteadyPoolClock();
};

class MysqlConnection;

// A connection taken from the pool, for as long as a ping or a query's rows need it: the
// destructor hands it back. It holds the pool, which therefore outlives the rows read from it.
class MysqlLease {
 public:
  MysqlLease(MysqlLease&&) noexcept;
  MysqlLease& operator=(MysqlLease&&) = delete;
  ~MysqlLease();

  MysqlConnection& Connection() const { return *conn_; }

 private:
  friend class MysqlPool;
  MysqlLease(std::shared_ptr<MysqlPool> pool, std::unique_ptr<MysqlConnection> conn);

  std::shared_ptr<MysqlPool> pool_;
  std::unique_ptr<MysqlConnection> conn_;
};

class MysqlPool : public std::enable_shared_from_this<MysqlPool> {
 public:
  // Use OpenPool.
  struct Token {
   private:
    Token() = default;
    friend Result<std::shared_ptr<MysqlPool>> OpenPool(DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls);
  };
  MysqlPool(Token, DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls);
  // Stops the keeper, waking it from its wait, and joins it.
  ~MysqlPool();
  MysqlPool(const MysqlPool&) = delete;
  MysqlPool& operator=(const MysqlPool&) = delete;

  // Makes sure a working connection can be had: takes one (connecting when none is idle) and
  // pings the server. The error text is the failure in our words with its code
  // (sources/library_error_words.h).
  Result<> Ping();

  // Whether the server answers now, within about `limit`: a connection of its own, made and
  // pinged with time-outs of that length and closed again.
  Result<> Probe(std::chrono::milliseconds limit);
  // The server is back after it failed: the idle connections are closed and the queries under
  // way fail at once (their connections were made before, and a gateway may have forgotten them).
  void Renew() EXCLUDES(idle_lock_);

  // Prepares `sql` (once per connection, then reused), binds `params` to its placeholders in
  // order and executes it. The error text is the client library's or the server's message.
  Result<MysqlRows> Query(std::string_view sql, std::vector<SqlParam> params = {});

  // The settings connections are made with (the port fallback applied).
  const DatabaseConfig& Settings() const { return db_; }

 private:
  friend class MysqlLease;
  Result<MysqlLease> Acquire() EXCLUDES(idle_lock_);
  // `conn` lent out, counted among the busy ones until it comes back.
  MysqlLease Lent(std::unique_ptr<MysqlConnection> conn) EXCLUDES(idle_lock_);
  void Release(std::unique_ptr<MysqlConnection> conn) EXCLUDES(idle_lock_);
  void DropIdleConnections() EXCLUDES(idle_lock_);
  // Starts the keeper unless it runs already. Called with the first connection made, where a
  // thread that cannot be started fails that connection's query instead of the process.
  Result<> StartKeeper() EXCLUDES(idle_lock_);
  // The keeper's loop: pings each idle connection when its keep-alive is due, until the pool goes.
  void KeepIdleConnectionsAlive() EXCLUDES(idle_lock_);

  const DatabaseConfig db_;
  const PoolLifetimes lifetimes_;
  const DatabaseTls tls_;
  PoolClock& clock_;  // lifetimes_.clock's
  Mutex idle_lock_;
  CondVar idle_changed_;
  std::vector<std::unique_ptr<MysqlConnection>> idle_ GUARDED_BY(idle_lock_);
  std::set<MysqlConnection*> busy_ GUARDED_BY(idle_lock_);  // lent out, not yet back
  bool stopping_ GUARDED_BY(idle_lock_) = false;
  std::thread keeper_ GUARDED_BY(idle_lock_);  // started with the first connection made
};

// A pool for one database. Nothing is connected here: the first Ping or Query connects. A
// port of 0 or less means kDefaultDatabasePort. The settings are taken field by field, so no character of a
// password can change where the pool connects. A null `lifetimes.clock` is the steady clock.
//
// Every connection is made with `tls` (config/database_tls.h). Whatever the mode, the server may
// only have the client log in by a method that never hands the password over as it is
// (mysql_native_password, caching_sha2_password, client_ed25519); sha256_password and
// mysql_clear_password, which send it readable to whoever holds the server's end, only over TLS
// whose certificate was verified. A connection that the mode refuses fails before any query.
Result<std::shared_ptr<MysqlPool>> OpenPool(DatabaseConfig db, PoolLifetimes lifetimes = {}, DatabaseTls tls = {});

}  // namespace tidewell
