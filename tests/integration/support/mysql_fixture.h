#pragma once
// The MariaDB sandbox that ctest starts with scripts/mariadb-sandbox, as the tests see it:
// its connection settings (the sandbox's accounts of scripts/mariadb-sandbox.env),
// a plain client connection for seeding rows, and its general query log.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "config/config.h"
#include "sources/mysql_pool.h"

namespace tidewell {

// The sandbox's accounts, from scripts/mariadb-sandbox.env (cmake/sandbox-accounts.cmake).
inline constexpr const char* kSandboxBillingUser = TIDEWELL_SANDBOX_BILLING_USER;
inline constexpr const char* kSandboxBillingPassword = TIDEWELL_SANDBOX_BILLING_PASSWORD;
inline constexpr const char* kSandboxBillingSchema = TIDEWELL_SANDBOX_BILLING_SCHEMA;
inline constexpr const char* kSandboxMemberUser = TIDEWELL_SANDBOX_MEMBER_USER;
inline constexpr const char* kSandboxMemberPassword = TIDEWELL_SANDBOX_MEMBER_PASSWORD;
inline constexpr const char* kSandboxMemberSchema = TIDEWELL_SANDBOX_MEMBER_SCHEMA;

// The port from TIDEWELL_TEST_MYSQL_PORT, or else from the file port in the sandbox's folder
// TIDEWELL_TEST_MYSQL_DIR (written by scripts/mariadb-sandbox once the server answers); the
// test fails when neither is there (run the tests through ctest, which starts the server).
int64_t SandboxPort();

DatabaseConfig SandboxBillingDatabase();
DatabaseConfig SandboxMemberDatabase();

// A file of the sandbox's TLS set-up (scripts/mariadb-sandbox): "ca.pem", "other-ca.pem".
std::string SandboxTlsFile(const std::string& name);

// A 127.0.0.1 port nothing listens on.
int64_t ClosedPort();

// Runs SQL text over a separate plain connection, failing the test on error. Returns the
// rows of the last statement, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> SandboxExec(const DatabaseConfig& db, std::string_view sql);

// Replaces every member of the member database with `values`, the rows of an SQL VALUES list
// of (id, username, ukey, number, `编号`, `余额`, integral).
void SeedMembers(std::string_view values);

// Reads what the server wrote to its general query log after `offset` bytes. The log's path
// is asked of the server.
size_t GeneralLogSize();
std::string GeneralLogSince(size_t offset);

// Runs `operation` on a pool for `db` whose connections pass through a WireRecorder, then
// checks that each of `sqls` was prepared with exactly these bytes, and that the server got it
// (its general query log shows the text with the surrounding white space trimmed, as the
// server stores it).
void ExpectPreparedExactly(const DatabaseConfig& db, const std::vector<std::string>& sqls,
                           const std::function<void(std::shared_ptr<MysqlPool>)>& operation);

// Empties the billing table; the base of the billing-database test fixtures.
class BillingDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void InsertRow(const char* paper_id, const char* real_name, const char* client_name);
};

// Empties the members table; the base of the member-database test fixtures.
class MemberDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace tidewell
