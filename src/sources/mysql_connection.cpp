#include "sources/mysql_connection.h"

#include <mariadb/errmsg.h>

#include <utility>

#include <fmt/format.h>

#include "sources/idle_socket.h"
#include "sources/library_error_words.h"

namespace tidewell {

namespace {

// Prepared statements kept per connection. The services use a handful of fixed texts; the
// limit only stops a caller with changing texts from growing the cache without bound.
constexpr size_t kMaxStatements = 32;

struct ClientThreadGuard {
  ClientThreadGuard() { mysql_thread_init(); }
  ~ClientThreadGuard() { mysql_thread_end(); }
};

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

}  // namespace

void RegisterClientThread() { thread_local ClientThreadGuard guard; }

bool IdleSocketIsSound(MYSQL* mysql) { return IdleSocketIsQuiet(mysql_get_socket(mysql)); }

Error MysqlConnection::Break() {
  broken_ = true;
  return MysqlFailure(mysql_errno(Handle()), mysql_error(Handle()));
}

Result<MYSQL_STMT*> MysqlConnection::Statement(std::string_view sql) {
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

void MysqlConnection::Forget(MYSQL_STMT* stmt) {
  for (auto it = statements_.begin(); it != statements_.end(); ++it) {
    if (it->second.get() == stmt) {
      statements_.erase(it);
      return;
    }
  }
}

Error MysqlConnection::GiveUp(MYSQL_STMT* stmt) {
  Error err = MysqlFailure(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
  if (IsConnectionError(mysql_stmt_errno(stmt))) broken_ = true;
  Forget(stmt);
  return err;
}

Result<std::unique_ptr<MysqlConnection>> ConnectMysql(const DatabaseConfig& db, const DatabaseTls& tls,
                                                      MysqlConnection::TimePoint opened_at,
                                                      unsigned int connect_timeout, unsigned int read_write_timeout) {
  if (db.port > 65535)
    return std::unexpected(MakeError(fmt::format("端口无效: {}", db.port), ErrorKind::kInvalidInput));
  MYSQL* raw = mysql_init(nullptr);
  if (!raw) return std::unexpected(MakeError("内存不足，无法建立数据库连接"));
  auto conn = std::make_unique<MysqlConnection>(raw, opened_at);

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

}  // namespace tidewell
