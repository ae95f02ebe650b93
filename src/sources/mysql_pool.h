#pragma once
// A small layer on MariaDB Connector/C: a thread-safe pool of connections to one database, and
// prepared statements whose rows are read one at a time. SQL is always a fixed text with "?"
// placeholders; values travel as bound parameters and are never spliced into the text.

#include <mariadb/mysql.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "config/config.h"
#include "config/database_tls.h"

namespace tidewell {

// DATE and DATETIME values, read and written in the machine's local time zone.
using SqlTime = std::chrono::system_clock::time_point;

// One value bound to a "?" of a statement.
using SqlParam = std::variant<std::nullptr_t, std::string, int64_t, SqlTime>;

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
};

// The cause text when a query that must find a row finds none.
inline constexpr const char* kNoRowsText = "no rows in result set";

class MysqlConnection;
class MysqlPool;

// The rows of one executed statement. The statement's connection stays taken from the pool
// until this object is destroyed; then any unread rows are skipped and the connection goes
// back (or is closed, when it broke on the way).
class MysqlRows {
 public:
  MysqlRows(MysqlRows&&) noexcept;
  MysqlRows& operator=(MysqlRows&&) noexcept;
  ~MysqlRows();

  // Moves to the next row: false after the last one. An error here means the result set
  // ended with a failure (for example the connection was lost while rows were arriving).
  Result<bool> Next();

  // Accessors of the current row. Text and Int refuse NULL; NullableText gives nullopt for it.
  bool IsNull(size_t col) const;
  std::optional<std::string> NullableText(size_t col) const;
  Result<std::string> Text(size_t col) const;
  Result<int64_t> Int(size_t col) const;
  Result<SqlTime> Time(size_t col) const;

 private:
  friend class MysqlPool;
  struct State;
  explicit MysqlRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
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
  friend class MysqlRows;
  struct Lease;
  Result<Lease> Acquire() EXCLUDES(idle_lock_);
  // `conn` lent out, counted among the busy ones until it comes back.
  Lease Lent(std::unique_ptr<MysqlConnection> conn) EXCLUDES(idle_lock_);
  void Release(std::unique_ptr<MysqlConnection> conn) EXCLUDES(idle_lock_);
  void DropIdleConnections() EXCLUDES(idle_lock_);
  // The keeper's loop: pings each idle connection when its keep-alive is due, until the pool goes.
  void KeepIdleConnectionsAlive() EXCLUDES(idle_lock_);

  const DatabaseConfig db_;
  const PoolLifetimes lifetimes_;
  const DatabaseTls tls_;
  Mutex idle_lock_;
  CondVar idle_changed_;
  std::vector<std::unique_ptr<MysqlConnection>> idle_ GUARDED_BY(idle_lock_);
  std::set<MysqlConnection*> busy_ GUARDED_BY(idle_lock_);  // lent out, not yet back
  bool stopping_ GUARDED_BY(idle_lock_) = false;
  std::thread keeper_ GUARDED_BY(idle_lock_);  // started when the first connection goes idle
};

// A pool for one database. Nothing is connected here: the first Ping or Query connects. A
// port of 0 or less means kDefaultDatabasePort. The settings are taken field by field, so no character of a
// password can change where the pool connects.
//
// Every connection is made with `tls` (config/database_tls.h). Whatever the mode, the server may
// only have the client log in by a method that never hands the password over as it is
// (mysql_native_password, caching_sha2_password, client_ed25519); sha256_password and
// mysql_clear_password, which send it readable to whoever holds the server's end, only over TLS
// whose certificate was verified. A connection that the mode refuses fails before any query.
Result<std::shared_ptr<MysqlPool>> OpenPool(DatabaseConfig db, PoolLifetimes lifetimes = {}, DatabaseTls tls = {});

// Conversions between the client's broken-down date-times and time points, in local time.
MYSQL_TIME ToMysqlTime(SqlTime t);
Result<SqlTime> FromMysqlTime(const MYSQL_TIME& t);

// The integer a column's text holds: optional sign and decimal digits only, within 64 bits.
std::optional<int64_t> ParseSqlInteger(std::string_view text);

}  // namespace tidewell
