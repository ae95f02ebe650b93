#include "sources/mysql_pool.h"

#include <mariadb/errmsg.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/local_time.h"
#include "sources/idle_socket.h"
#include "sources/library_error_words.h"

namespace tidewell {

namespace {

// Idle connections kept for reuse; more are made when requests overlap, and those beyond this
// count are closed when handed back.
constexpr size_t kMaxIdle = 4;
// Prepared statements kept per connection. The services use a handful of fixed texts; the
// limit only stops a caller with changing texts from growing the cache without bound.
constexpr size_t kMaxStatements = 32;
// First buffer per text column; longer values are fetched again at their real length.
constexpr unsigned long kFirstBufferSize = 256;
constexpr unsigned int kConnectTimeoutSeconds = 5;
// A server that stops answering (hung, stopped, a dead link without a reset) fails the query
// after this long instead of holding the caller, and whatever lock it holds, for good. The
// client reports it as a lost connection, so the pool closes that connection.
constexpr unsigned int kReadWriteTimeoutSeconds = 10;

// Connector/C wants every thread that uses it registered, and the HTTP server starts one
// thread per request; the registration ends with the thread.
struct ClientThreadGuard {
  ClientThreadGuard() { mysql_thread_init(); }
  ~ClientThreadGuard() { mysql_thread_end(); }
};

void RegisterThread() { thread_local ClientThreadGuard guard; }

// A client-side error (2000–2999 and the client's own 5000 range) leaves the connection in an
// unknown state: lost, out of sync, or half-read. Server errors such as a syntax error do not.
bool IsConnectionError(unsigned int code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code >= CER_MIN_ERROR ||
         code == 1053 /* ER_SERVER_SHUTDOWN */ || code == 1927 /* ER_CONNECTION_KILLED */;
}

// The client library's failure in our words, with its kind: a lost or unreachable server is
// kUnavailable (a read that timed out shows up as a lost connection), a login or grant the
// server refused is kRefused.
Error MysqlFailure(unsigned int code, const char* text) {
  ErrorKind kind = ErrorKind::kFailed;
  if (IsConnectionError(code)) {
    // A silent link shows as a time-out, and the panel says the source does not answer.
    kind = MysqlErrorIsTimeOut(code, text != nullptr ? text : "") ? ErrorKind::kTimedOut : ErrorKind::kUnavailable;
  }
  if (code == 1044 /* ER_DBACCESS_DENIED_ERROR */ || code == 1045 /* ER_ACCESS_DENIED_ERROR */ ||
      code == 1142 /* ER_TABLEACCESS_DENIED_ERROR */)
    kind = ErrorKind::kRefused;
  return MakeError(MysqlErrorWords(code, text != nullptr ? text : ""), kind);
}

// An idle connection has nothing to read. Readable data means the server closed it (a KILL, a
// time-out, a restart) or sent something unasked; either way it can't be used any more, and a
// ping would not bring it back.
bool IdleSocketIsSound(MYSQL* mysql) { return IdleSocketIsQuiet(mysql_get_socket(mysql)); }

bool IsDateType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_NEWDATE;
}

struct StatementCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};

struct ResultCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

}  // namespace

class MysqlConnection {
 public:
  explicit MysqlConnection(MYSQL* handle) : handle_(handle) {}

  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint opened_at = std::chrono::steady_clock::now();
  TimePoint last_used = opened_at;  // the end of its last query or ping

  MYSQL* Handle() const { return handle_.get(); }
  // A broken connection is closed when it is handed back instead of kept for reuse.
  bool Broken() const { return broken_; }

  // The connection's last failure; the connection is broken, whatever the failure was.
  Error Break() {
    broken_ = true;
    return MysqlFailure(mysql_errno(Handle()), mysql_error(Handle()));
  }

  // The prepared statement for `sql`, prepared on first use.
  Result<MYSQL_STMT*> Statement(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second.get();
    if (statements_.size() >= kMaxStatements) statements_.clear();

    StatementHandle stmt(mysql_stmt_init(Handle()));
    if (!stmt) return std::unexpected(Break());
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return std::unexpected(GiveUp(stmt.get()));
    MYSQL_STMT* raw = stmt.get();
    statements_.emplace(std::string(sql), std::move(stmt));
    return raw;
  }

  // A statement that failed is prepared afresh next time rather than trusted again.
  void Forget(MYSQL_STMT* stmt) {
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
      if (it->second.get() == stmt) {
        statements_.erase(it);
        return;
      }
    }
  }

  void NoteFailure(unsigned int code) {
    if (IsConnectionError(code)) broken_ = true;
  }

  // A statement that failed: its error, the connection broken when the failure was the
  // connection's, and the statement forgotten.
  Error GiveUp(MYSQL_STMT* stmt) {
    Error err = MysqlFailure(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    NoteFailure(mysql_stmt_errno(stmt));
    Forget(stmt);
    return err;
  }

 private:
  // Declared first so it is destroyed last: statements close before their connection.
  std::unique_ptr<MYSQL, MysqlCloser> handle_;
  std::unordered_map<std::string, StatementHandle> statements_;
  bool broken_ = false;
};

// A connection taken from the pool; destruction hands it back.
struct MysqlPool::Lease {
  std::shared_ptr<MysqlPool> pool;
  std::unique_ptr<MysqlConnection> conn;

  Lease(std::shared_ptr<MysqlPool> p, std::unique_ptr<MysqlConnection> c) : pool(std::move(p)), conn(std::move(c)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = default;
  ~Lease() {
    if (pool && conn) pool->Release(std::move(conn));
  }
};

namespace {

// The authentication methods a server may switch the client to. Without this list Connector/C
// follows a server that asks for mysql_clear_password and sends the password as it is.
constexpr const char* kAuthWithoutPassword = "mysql_native_password,caching_sha2_password,client_ed25519";
constexpr const char* kAuthOverVerifiedTls =
    "mysql_native_password,caching_sha2_password,client_ed25519,sha256_password,mysql_clear_password";

// Asks the client for the TLS of `tls`. Connector/C 3.3 takes MYSQL_OPT_SSL_ENFORCE as "TLS when
// the server offers it" and goes on without TLS when it does not; only a verified certificate
// makes it refuse a server without TLS before logging in. kEncrypt is therefore checked once
// connected (EnsureTlsInUse).
void SetTlsOptions(MYSQL* raw, const DatabaseTls& tls) {
  my_bool on = 1;
  switch (tls.mode) {
    case DatabaseTlsMode::kOff: break;
    case DatabaseTlsMode::kWhenOffered:
    case DatabaseTlsMode::kEncrypt: mysql_options(raw, MYSQL_OPT_SSL_ENFORCE, &on); break;
    case DatabaseTlsMode::kVerify:
      mysql_options(raw, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_options(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      // Without a file of its own the system's store (OpenSSL's default paths, Windows' root
      // store through Schannel) decides.
      if (!tls.ca_file.empty()) mysql_options(raw, MYSQL_OPT_SSL_CA, tls.ca_file.c_str());
      break;
  }
  mysql_options(raw, MARIADB_OPT_RESTRICTED_AUTH,
                tls.mode == DatabaseTlsMode::kVerify ? kAuthOverVerifiedTls : kAuthWithoutPassword);
}

// A failure of the TLS set-up, named after the database: whether its certificate was refused
// or TLS could not be had at all.
Error TlsFailure(const DatabaseTls& tls, unsigned int code, const char* text) {
  const std::string_view library_text = text != nullptr ? text : "";
  const char* what = MysqlErrorIsCertificateRefusal(code, library_text) ? "TLS 证书校验失败" : "TLS 连接失败";
  // The database cannot be had safely, as if it could not be reached: a waiting customer is
  // loaded once its probe finds it sound again (a certificate renewed, an interloper gone).
  return MakeError(fmt::format("{} {}: {}", tls.name, what, MysqlErrorWords(code, library_text)),
                   ErrorKind::kUnavailable);
}

Result<std::unique_ptr<MysqlConnection>> Connect(const DatabaseConfig& db, const DatabaseTls& tls,
                                                 unsigned int connect_timeout = kConnectTimeoutSeconds,
                                                 unsigned int read_write_timeout = kReadWriteTimeoutSeconds) {
  if (db.port > 65535)
    return std::unexpected(MakeError(fmt::format("端口无效: {}", db.port), ErrorKind::kInvalidInput));
  MYSQL* raw = mysql_init(nullptr);
  if (!raw) return std::unexpected(MakeError("内存不足，无法建立数据库连接"));
  auto conn = std::make_unique<MysqlConnection>(raw);

  // TCP even for "localhost", which the client would otherwise take as the Unix socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(raw, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(raw, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(raw, MYSQL_OPT_READ_TIMEOUT, &read_write_timeout);
  mysql_options(raw, MYSQL_OPT_WRITE_TIMEOUT, &read_write_timeout);
  mysql_options(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A silent reconnect would drop the prepared statements and session; a broken connection is
  // closed and replaced by the pool instead.
  my_bool reconnect = 0;
  mysql_options(raw, MYSQL_OPT_RECONNECT, &reconnect);
  // Never let a server ask for one of this machine's files (LOAD DATA LOCAL).
  unsigned int local_infile = 0;
  mysql_options(raw, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  my_bool report_truncation = 1;
  mysql_options(raw, MYSQL_REPORT_DATA_TRUNCATION, &report_truncation);
  SetTlsOptions(raw, tls);

  const char* database = db.database.empty() ? nullptr : db.database.c_str();
  if (!mysql_real_connect(raw, db.host.c_str(), db.username.c_str(), db.password.c_str(), database,
                          static_cast<unsigned int>(db.port), nullptr, 0)) {
    const unsigned int code = mysql_errno(raw);
    if (code == CR_SSL_CONNECTION_ERROR) return std::unexpected(TlsFailure(tls, code, mysql_error(raw)));
    return std::unexpected(MysqlFailure(code, mysql_error(raw)));
  }
  // Logged in, nothing asked yet: a server that should have spoken TLS and did not gets no query.
  if (tls.mode == DatabaseTlsMode::kEncrypt && mysql_get_ssl_cipher(raw) == nullptr)
    return std::unexpected(TlsFailure(tls, CR_SSL_CONNECTION_ERROR, kServerWithoutTlsText));
  return conn;
}

// Storage for the bound parameters; it must outlive mysql_stmt_execute.
struct ParamBinding {
  std::vector<MYSQL_BIND> binds;
  std::vector<unsigned long> lengths;
  std::vector<long long> integers;
  std::vector<MYSQL_TIME> times;

  explicit ParamBinding(const std::vector<SqlParam>& params)
      : binds(params.size()), lengths(params.size()), integers(params.size()), times(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      const SqlParam& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (const auto* s = std::get_if<std::string>(&p)) {
        lengths[i] = s->size();
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s->data());
        b.buffer_length = s->size();
        b.length = &lengths[i];
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        integers[i] = *n;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &integers[i];
      } else {
        times[i] = ToMysqlTime(std::get<SqlTime>(p));
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
      }
    }
  }
};

}  // namespace

struct MysqlRows::State {
  MysqlPool::Lease lease;
  MYSQL_STMT* stmt = nullptr;
  std::unique_ptr<MYSQL_RES, ResultCloser> meta;
  std::vector<std::string> names;
  std::vector<bool> date_column;
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> buffers;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncated;
  bool on_row = false;
  bool finished = false;

  explicit State(MysqlPool::Lease l) : lease(std::move(l)) {}

  ~State() {
    if (!stmt) return;
    if (!finished) {
      // Unread rows must be read off the wire before the connection can serve anyone else.
      int rc;
      while ((rc = mysql_stmt_fetch(stmt)) == 0 || rc == MYSQL_DATA_TRUNCATED) {}
      if (rc != MYSQL_NO_DATA) Fail();
    }
    if (stmt) mysql_stmt_free_result(stmt);
  }

  // Gives the statement up and ends the rows; the statement's error.
  std::unexpected<Error> Fail() {
    Error err = lease.conn->GiveUp(stmt);
    stmt = nullptr;
    finished = true;
    on_row = false;
    return std::unexpected(std::move(err));
  }

  void BindColumn(size_t i) {
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    b.length = &lengths[i];
    b.is_null = &nulls[i];
    b.error = &truncated[i];
    if (date_column[i]) {
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &times[i];
      b.buffer_length = sizeof(MYSQL_TIME);
    } else {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = buffers[i].data();
      b.buffer_length = buffers[i].size();
    }
  }

  bool ExpectedColumn(size_t col) const { return on_row && col < binds.size(); }
};

MysqlRows::MysqlRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
MysqlRows::MysqlRows(MysqlRows&&) noexcept = default;
MysqlRows& MysqlRows::operator=(MysqlRows&&) noexcept = default;
MysqlRows::~MysqlRows() = default;

Result<bool> MysqlRows::Next() {
  State& s = *state_;
  if (s.finished || !s.stmt) return false;
  int rc = mysql_stmt_fetch(s.stmt);
  if (rc == MYSQL_NO_DATA) {
    s.finished = true;
    s.on_row = false;
    return false;
  }
  if (rc == 1) return s.Fail();
  if (rc == MYSQL_DATA_TRUNCATED) {
    // Grow the short buffers to the values' real lengths, keep them for the rows still to
    // come, and fetch just those columns again.
    bool rebound = false;
    for (size_t i = 0; i < s.binds.size(); ++i) {
      if (s.date_column[i] || s.nulls[i] || s.lengths[i] <= s.buffers[i].size()) continue;
      s.buffers[i].resize(s.lengths[i]);
      s.BindColumn(i);
      rebound = true;
      if (mysql_stmt_fetch_column(s.stmt, &s.binds[i], static_cast<unsigned int>(i), 0) != 0) return s.Fail();
    }
    if (rebound && mysql_stmt_bind_result(s.stmt, s.binds.data()) != 0) return s.Fail();
  }
  s.on_row = true;
  return true;
}

bool MysqlRows::IsNull(size_t col) const { return !state_->ExpectedColumn(col) || state_->nulls[col]; }

std::optional<std::string> MysqlRows::NullableText(size_t col) const {
  const State& s = *state_;
  if (IsNull(col)) return std::nullopt;
  if (s.date_column[col]) {
    const MYSQL_TIME& t = s.times[col];
    if (t.time_type == MYSQL_TIMESTAMP_DATE) {
      return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
    }
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  return std::string(s.buffers[col].data(), s.lengths[col]);
}

Result<std::string> MysqlRows::Text(size_t col) const {
  if (!state_->ExpectedColumn(col)) {
    return std::unexpected(MakeError(fmt::format("no column {} in the current row", col)));
  }
  if (state_->nulls[col]) {
    return std::unexpected(MakeError(fmt::format("column {} is NULL", state_->names[col]), ErrorKind::kInvalidInput));
  }
  return *NullableText(col);
}

Result<int64_t> MysqlRows::Int(size_t col) const {
  std::string text = TRY(Text(col));
  auto value = ParseSqlInteger(text);
  if (!value) {
    return std::unexpected(MakeError(fmt::format("column {}: \"{}\" is not an integer", state_->names[col], text),
                                     ErrorKind::kInvalidInput));
  }
  return *value;
}

Result<SqlTime> MysqlRows::Time(size_t col) const {
  const State& s = *state_;
  if (!s.ExpectedColumn(col)) {
    return std::unexpected(MakeError(fmt::format("no column {} in the current row", col)));
  }
  if (s.nulls[col])
    return std::unexpected(MakeError(fmt::format("column {} is NULL", s.names[col]), ErrorKind::kInvalidInput));
  if (!s.date_column[col]) {
    return std::unexpected(
        MakeError(fmt::format("column {} is not a date-time", s.names[col]), ErrorKind::kInvalidInput));
  }
  auto t = TRY_WITH(FromMysqlTime(s.times[col]), fmt::format("column {}: ", s.names[col]));
  return t;
}

MysqlPool::MysqlPool(Token, DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls)
    : db_(std::move(db)), lifetimes_(lifetimes), tls_(std::move(tls)) {}

MysqlPool::~MysqlPool() {
  {
    MutexLock lock(idle_lock_);
    stopping_ = true;
  }
  idle_changed_.NotifyAll();
  if (keeper_.joinable()) keeper_.join();
}

Result<std::shared_ptr<MysqlPool>> OpenPool(DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls) {
  if (db.port <= 0) db.port = kDefaultDatabasePort;
  return std::make_shared<MysqlPool>(MysqlPool::Token{}, std::move(db), lifetimes, std::move(tls));
}

Result<MysqlPool::Lease> MysqlPool::Acquire() {
  RegisterThread();
  for (;;) {
    std::unique_ptr<MysqlConnection> conn;
    {
      MutexLock lock(idle_lock_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());  // the most recently used is the least likely stale
      idle_.pop_back();
    }
    // One that carried nothing for too long may have been forgotten on the way, and one whose
    // socket has something to read was closed by the server: neither gets the query.
    const bool fresh = std::chrono::steady_clock::now() - conn->last_used <= lifetimes_.max_idle;
    if (fresh && IdleSocketIsSound(conn->Handle())) return Lent(std::move(conn));
    // Dropped here, closed by its destructor; the next idle one or a new one takes its place.
  }
  auto conn = TRY(Connect(db_, tls_));
  return Lent(std::move(conn));
}

MysqlPool::Lease MysqlPool::Lent(std::unique_ptr<MysqlConnection> conn) {
  {
    MutexLock lock(idle_lock_);
    busy_.insert(conn.get());
  }
  return Lease(shared_from_this(), std::move(conn));
}

void MysqlPool::Release(std::unique_ptr<MysqlConnection> conn) {
  {
    // Before it can be closed: Renew may be cutting its socket short right now.
    MutexLock lock(idle_lock_);
    busy_.erase(conn.get());
  }
  const auto now = std::chrono::steady_clock::now();
  if (conn->Broken() || now - conn->opened_at > lifetimes_.max_lifetime) return;  // closed on the way out
  conn->last_used = now;
  {
    MutexLock lock(idle_lock_);
    if (stopping_ || idle_.size() >= kMaxIdle) return;  // closed on the way out, outside the lock
    idle_.push_back(std::move(conn));
    if (!keeper_.joinable()) keeper_ = std::thread([this] { KeepIdleConnectionsAlive(); });
  }
  idle_changed_.NotifyAll();
}

void MysqlPool::KeepIdleConnectionsAlive() {
  RegisterThread();
  MutexLock lock(idle_lock_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    auto due = idle_.end();
    auto next = MysqlConnection::TimePoint::max();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      const auto ping_at = (*it)->last_used + lifetimes_.keepalive;
      if (ping_at <= now) {
        due = it;
        break;
      }
      next = std::min(next, ping_at);
    }
    if (due == idle_.end()) {
      if (next == MysqlConnection::TimePoint::max()) idle_changed_.Wait(idle_lock_);
      else idle_changed_.WaitUntil(idle_lock_, next);
      continue;
    }
    // Taken out while it is pinged, so no query gets it meanwhile; a ping into a connection that
    // was forgotten after all waits out the read time-out here, not in a customer's query.
    std::unique_ptr<MysqlConnection> conn = std::move(*due);
    idle_.erase(due);
    lock.Unlock();
    const bool alive = now - conn->opened_at <= lifetimes_.max_lifetime && IdleSocketIsSound(conn->Handle()) &&
                       mysql_ping(conn->Handle()) == 0;
    if (alive) conn->last_used = std::chrono::steady_clock::now();
    else conn.reset();  // closed outside the lock
    lock.Lock();
    if (conn && !stopping_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
    if (conn) {
      lock.Unlock();
      conn.reset();
      lock.Lock();
    }
  }
}

Result<> MysqlPool::Ping() {
  Lease lease = TRY(Acquire());
  // A failed ping never recovers on the same handle.
  if (mysql_ping(lease.conn->Handle()) != 0) return std::unexpected(lease.conn->Break());
  return {};
}

Result<> MysqlPool::Probe(std::chrono::milliseconds limit) {
  RegisterThread();
  // The client counts its time-outs in whole seconds.
  const auto seconds = static_cast<unsigned int>(std::max<int64_t>(1, (limit.count() + 999) / 1000));
  auto conn = TRY(Connect(db_, tls_, seconds, seconds));
  if (mysql_ping(conn->Handle()) != 0) return std::unexpected(conn->Break());
  return {};
}

void MysqlPool::Renew() {
  // Connections kept from before the failure may have been forgotten on the way without a word:
  // the next customer's query must not wait out one of those, and a query waiting in one now
  // fails at once instead of after its time-out.
  DropIdleConnections();
  MutexLock lock(idle_lock_);
  for (MysqlConnection* conn : busy_) ShutdownSocket(mysql_get_socket(conn->Handle()));
}

void MysqlPool::DropIdleConnections() {
  std::vector<std::unique_ptr<MysqlConnection>> dropped;
  {
    MutexLock lock(idle_lock_);
    dropped.swap(idle_);
  }
  // Closed here, outside the lock.
}

Result<MysqlRows> MysqlPool::Query(std::string_view sql, std::vector<SqlParam> params) {
  Lease lease = TRY(Acquire());
  MysqlConnection& conn = *lease.conn;
  MYSQL_STMT* stmt = TRY(conn.Statement(sql));

  unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size()) {
    return std::unexpected(MakeError(fmt::format("expected {} parameters, got {}", expected, params.size())));
  }
  ParamBinding binding(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, binding.binds.data()) != 0)
    return std::unexpected(conn.GiveUp(stmt));
  if (mysql_stmt_execute(stmt) != 0) return std::unexpected(conn.GiveUp(stmt));

  auto state = std::make_unique<MysqlRows::State>(std::move(lease));
  state->stmt = stmt;
  state->meta.reset(mysql_stmt_result_metadata(stmt));
  if (!state->meta) {
    // A statement without a result set (an INSERT, say) has no rows to read.
    if (mysql_stmt_errno(stmt) != 0) return state->Fail();
    state->finished = true;
    return MysqlRows(std::move(state));
  }

  unsigned int columns = mysql_num_fields(state->meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(state->meta.get());
  state->names.resize(columns);
  state->date_column.resize(columns);
  state->binds.resize(columns);
  state->buffers.resize(columns);
  state->times.resize(columns);
  state->lengths.resize(columns);
  state->nulls.resize(columns);
  state->truncated.resize(columns);
  for (unsigned int i = 0; i < columns; ++i) {
    state->names[i] = fields[i].name ? fields[i].name : "";
    state->date_column[i] = IsDateType(fields[i].type);
    if (!state->date_column[i]) state->buffers[i].resize(kFirstBufferSize);
    state->BindColumn(i);
  }
  if (mysql_stmt_bind_result(stmt, state->binds.data()) != 0) return state->Fail();
  return MysqlRows(std::move(state));
}

MYSQL_TIME ToMysqlTime(SqlTime t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto micros = duration_cast<microseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  const std::tm tm = LocalTime(tt);
  MYSQL_TIME out{};
  out.year = static_cast<unsigned int>(tm.tm_year + 1900);
  out.month = static_cast<unsigned int>(tm.tm_mon + 1);
  out.day = static_cast<unsigned int>(tm.tm_mday);
  out.hour = static_cast<unsigned int>(tm.tm_hour);
  out.minute = static_cast<unsigned int>(tm.tm_min);
  out.second = static_cast<unsigned int>(tm.tm_sec);
  out.second_part = static_cast<unsigned long>(micros);
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

Result<SqlTime> FromMysqlTime(const MYSQL_TIME& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) {
    return std::unexpected(MakeError(fmt::format("{:04d}-{:02d}-{:02d} is not a calendar date", t.year, t.month, t.day),
                                     ErrorKind::kInvalidInput));
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(t.year) - 1900;
  tm.tm_mon = static_cast<int>(t.month) - 1;
  tm.tm_mday = static_cast<int>(t.day);
  if (t.time_type != MYSQL_TIMESTAMP_DATE) {
    tm.tm_hour = static_cast<int>(t.hour);
    tm.tm_min = static_cast<int>(t.minute);
    tm.tm_sec = static_cast<int>(t.second);
  }
  tm.tm_isdst = -1;  // let the time zone rules decide summer time
  std::time_t tt = std::mktime(&tm);
  SqlTime out = std::chrono::system_clock::from_time_t(tt);
  if (t.time_type != MYSQL_TIMESTAMP_DATE) out += std::chrono::microseconds(t.second_part);
  return out;
}

std::optional<int64_t> ParseSqlInteger(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.starts_with('+') || digits == "-") return std::nullopt;
  if (digits.starts_with('-') && text.starts_with('+')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace tidewell
