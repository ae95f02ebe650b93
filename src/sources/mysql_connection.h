#pragma once
// One connection to a MariaDB server through Connector/C, with the statements prepared on it,
// and how one is made: the time-outs, the TLS and login methods asked for, and the client's
// failures in our words.

#include <mariadb/mysql.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "config/config.h"
#include "config/database_tls.h"

namespace tidewell {

inline constexpr unsigned int kConnectTimeoutSeconds = 5;
// A server that stops answering (hung, stopped, a dead link without a reset) fails the query
// after this long instead of holding the caller, and whatever lock it holds, for good. The
// client reports it as a lost connection, so the pool closes that connection.
inline constexpr unsigned int kReadWriteTimeoutSeconds = 10;

// Connector/C wants every thread that uses it registered, and the HTTP server starts one
// thread per request; the registration ends with the thread.
void RegisterClientThread();

// An idle connection has nothing to read. Readable data means the server closed it (a KILL, a
// time-out, a restart) or sent something unasked; either way it can't be used any more, and a
// ping would not bring it back.
bool IdleSocketIsSound(MYSQL* mysql);

class MysqlConnection {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Takes over `handle`, made at `opened_at` on the pool's clock.
  MysqlConnection(MYSQL* handle, TimePoint opened_at) : opened_at(opened_at), handle_(handle) {}

  const TimePoint opened_at;
  TimePoint last_used = opened_at;  // the end of its last query or ping

  MYSQL* Handle() const { return handle_.get(); }
  // A broken connection is closed when it is handed back instead of kept for reuse.
  bool Broken() const { return broken_; }

  // The connection's last failure; the connection is broken, whatever the failure was.
  Error Break();

  // The prepared statement for `sql`, prepared on first use.
  Result<MYSQL_STMT*> Statement(std::string_view sql);

  // A statement that failed: its error, the connection broken when the failure was the
  // connection's, and the statement forgotten.
  Error GiveUp(MYSQL_STMT* stmt);

 private:
  struct Closer {
    void operator()(MYSQL* m) const { mysql_close(m); }
  };
  struct StatementCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
  };
  using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;

  // A statement that failed is prepared afresh next time rather than trusted again.
  void Forget(MYSQL_STMT* stmt);

  // Declared first so it is destroyed last: statements close before their connection.
  std::unique_ptr<MYSQL, Closer> handle_;
  std::unordered_map<std::string, StatementHandle> statements_;
  bool broken_ = false;
};

// Connects to `db` with `tls` (config/database_tls.h) and the given time-outs in whole seconds.
// The error text is the failure in our words with its code (sources/library_error_words.h).
Result<std::unique_ptr<MysqlConnection>> ConnectMysql(const DatabaseConfig& db, const DatabaseTls& tls,
                                                      MysqlConnection::TimePoint opened_at,
                                                      unsigned int connect_timeout = kConnectTimeoutSeconds,
                                                      unsigned int read_write_timeout = kReadWriteTimeoutSeconds);

}  // namespace tidewell
