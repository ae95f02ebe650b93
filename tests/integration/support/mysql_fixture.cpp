/*
 * Connects the tests to the sandbox MySQL server: finds its port, seeds and empties its tables,
 * and reads its general log. SandboxExec carries the SQL for the fixtures, the seeding and the
 * lookups of server paths, on a new connection for each call. A missing port or failing SQL is
 * reported as a test failure, and the helper still returns, so callers must cope with a zero port
 * or with fewer rows. ExpectPreparedExactly joins a pool, a wire recorder and the log to check
 * statements from both ends.
 */
#include "support/mysql_fixture.h"

#include <mariadb/mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "support/wire_recorder.h"

namespace tidewell {

namespace {

// The client library is set up once per process before any test runs, as main does.
class MysqlLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(mysql_library_init(0, nullptr, nullptr), 0); }
  void TearDown() override { mysql_library_end(); }
};

// Initialising this constant registers the environment before main runs; gtest then owns and
// deletes it.
[[maybe_unused]] const auto* const kMysqlEnvironment = ::testing::AddGlobalTestEnvironment(new MysqlLibraryEnvironment);

std::string RequiredEnv(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set; run the integration tests through ctest";
    return "";
  }
  return v;
}

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct ResultCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Asked of the server itself, so the tests find its log wherever the sandbox was started.
const std::string& GeneralLogPath() {
  // Asked once and kept for the process, so a failed first query leaves the path empty for the
  // rest of the run.
  static const std::string kPath = [] {
    auto rows = SandboxExec(SandboxBillingDatabase(), "SELECT @@global.general_log_file");
    return rows.empty() ? std::string() : rows[0][0];
  }();
  return kPath;
}

// The folder of the server's CA file, asked of the server as the log's path is.
const std::string& TlsDir() {
  static const std::string kDir = [] {
    auto rows = SandboxExec(SandboxBillingDatabase(), "SELECT @@global.ssl_ca");
    const std::string ca = rows.empty() ? std::string() : rows[0][0];
    // A CA at /a/b/ca.pem gives /a/b.
    return ca.substr(0, ca.rfind('/'));
  }();
  return kDir;
}

// Turns a C string into an SQL literal: a null pointer becomes the keyword NULL, an empty string
// '', and it's becomes 'it\'s'. The backslash escapes rely on the server's SQL mode allowing them.
std::string Quoted(const char* v) {
  if (!v) return "NULL";
  std::string out = "'";
  for (const char* p = v; *p; ++p) {
    if (*p == '\'' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "'";
}

}  // namespace

int64_t SandboxPort() {
  // A port set directly wins; otherwise it is read from the sandbox folder's port file, and stays
  // 0 if that cannot be read.
  if (const char* port = std::getenv("TIDEWELL_TEST_MYSQL_PORT"); port && *port) return std::stoll(port);
  const std::string dir = RequiredEnv("TIDEWELL_TEST_MYSQL_DIR");
  if (dir.empty()) return 0;
  std::ifstream file(dir + "/port");
  int64_t port = 0;
  if (!(file >> port)) ADD_FAILURE() << "no port in " << dir << "/port: is the sandbox running?";
  return port;
}

DatabaseConfig SandboxBillingDatabase() {
  return DatabaseConfig{"127.0.0.1", SandboxPort(), kSandboxBillingUser, kSandboxBillingPassword,
                        kSandboxBillingSchema};
}

DatabaseConfig SandboxMemberDatabase() {
  return DatabaseConfig{"127.0.0.1", SandboxPort(), kSandboxMemberUser, kSandboxMemberPassword, kSandboxMemberSchema};
}

int64_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname then tells.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);  // bound but never listening, and now released
  EXPECT_NE(port, 0);
  return port;
}

// Runs one or more statements and returns the rows of the last one that gave a result set. An SQL
// NULL comes back as the text NULL, so callers cannot tell it from a string of those letters.
std::vector<std::vector<std::string>> SandboxExec(const DatabaseConfig& db, std::string_view sql) {
  std::vector<std::vector<std::string>> rows;
  std::unique_ptr<MYSQL, MysqlCloser> conn(mysql_init(nullptr));
  // Without this the client library would use a Unix socket for the host localhost and ignore the
  // port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  // SeedMembers names columns in Chinese characters, which must reach the server in the encoding
  // it is told to expect.
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(conn.get(), db.host.c_str(), db.username.c_str(), db.password.c_str(), db.database.c_str(),
                          static_cast<unsigned>(db.port), nullptr, CLIENT_MULTI_STATEMENTS)) {
    ADD_FAILURE() << "seeding connection: " << mysql_error(conn.get());
    return rows;
  }
  if (mysql_real_query(conn.get(), sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "seeding SQL failed: " << mysql_error(conn.get()) << "\n" << sql;
    return rows;
  }
  do {
    std::unique_ptr<MYSQL_RES, ResultCloser> res(mysql_store_result(conn.get()));
    // A statement without a result set gives null; continue still evaluates the loop's condition
    // and so moves on to the next result. Rows already read are kept: a SELECT followed by a
    // DELETE returns the SELECT's rows.
    if (!res) continue;
    rows.clear();
    unsigned int n = mysql_num_fields(res.get());
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
      // Values may hold zero bytes, so their lengths come from the library and not from a
      // terminator.
      unsigned long* lengths = mysql_fetch_lengths(res.get());
      std::vector<std::string> r;
      for (unsigned int i = 0; i < n; ++i) {
        r.push_back(row[i] ? std::string(row[i], lengths[i]) : "NULL");
      }
      rows.push_back(std::move(r));
    }
  } while (mysql_next_result(conn.get()) == 0);
  // The loop ends both when no results are left and when a later statement fails; the error number
  // tells the two apart.
  if (mysql_errno(conn.get()) != 0) ADD_FAILURE() << "seeding SQL failed: " << mysql_error(conn.get());
  return rows;
}

// Replaces the whole table. The argument is one or more parenthesised tuples, separated by commas,
// with seven values each in the column order below.
void SeedMembers(std::string_view values) {
  SandboxExec(SandboxMemberDatabase(), "DELETE FROM users");
  SandboxExec(SandboxMemberDatabase(),
              "INSERT INTO users (id, username, ukey, number, `编号`, `余额`, integral) VALUES " + std::string(values));
}

std::string SandboxTlsFile(const std::string& name) { return TlsDir() + "/" + name; }

size_t GeneralLogSize() {
  std::error_code ec;
  auto size = std::filesystem::file_size(GeneralLogPath(), ec);
  // A log that cannot be measured counts as 0, so reading from that offset takes it from its
  // start.
  return ec ? 0 : static_cast<size_t>(size);
}

std::string GeneralLogSince(size_t offset) {
  std::ifstream in(GeneralLogPath(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ExpectPreparedExactly(const DatabaseConfig& db, const std::vector<std::string>& sqls,
                           const std::function<void(std::shared_ptr<MysqlPool>)>& operation) {
  // The pool is pointed at the recorder's port in place of the server's, so what it prepares is
  // seen on the way.
  WireRecorder recorder(db.port);
  DatabaseConfig relayed = db;
  relayed.port = recorder.Port();
  // Plain, so that the statements can be read on the wire.
  auto pool = OpenPool(relayed, {}, DatabaseTls{DatabaseTlsMode::kOff});
  ASSERT_TRUE(pool.has_value());
  // Measured after the pool is open and just before the operation, to leave earlier log entries
  // out of the search.
  size_t offset = GeneralLogSize();
  operation(*pool);
  // Gives up this function's hold on the pool before the recording and the log are read.
  pool->reset();

  std::vector<std::string> prepared = recorder.PreparedStatements();
  std::string general = GeneralLogSince(offset);
  for (const std::string& sql : sqls) {
    EXPECT_NE(std::find(prepared.begin(), prepared.end(), sql), prepared.end())
        << "not prepared byte for byte:\n[" << sql << "]";
    // The log is searched for the statement without its outer white space: a statement of newline,
    // SELECT 1, newline is looked up as SELECT 1. The line break added to the search keeps a
    // longer statement with the same beginning from matching.
    size_t first = sql.find_first_not_of(" \t\r\n");
    size_t last = sql.find_last_not_of(" \t\r\n");
    std::string stored = first == std::string::npos ? "" : sql.substr(first, last - first + 1);
    EXPECT_NE(general.find("Prepare\t" + stored + "\n"), std::string::npos) << "not in the general log:\n"
                                                                            << stored << "\n--- log:\n"
                                                                            << general;
  }
}

void BillingDatabaseTest::SetUp() { SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user"); }

// Null arguments are stored as SQL NULL and empty strings as empty strings, so tests can tell the
// two cases apart.
void BillingDatabaseTest::InsertRow(const char* paper_id, const char* real_name, const char* client_name) {
  SandboxExec(SandboxBillingDatabase(), fmt::format("INSERT INTO t_sys_online_user (paper_id, real_name, client_name) "
                                                    "VALUES ({}, {}, {})",
                                                    Quoted(paper_id), Quoted(real_name), Quoted(client_name)));
}

void MemberDatabaseTest::SetUp() { SandboxExec(SandboxMemberDatabase(), "DELETE FROM users"); }

}  // namespace tidewell
