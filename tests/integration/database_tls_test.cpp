// The databases over TLS: what crosses the way to them, which servers they refuse before any
// query, and the password that never goes out as it is.

#include <gtest/gtest.h>

#include "sources/mysql_card_reader_service.h"
#include "sources/mysql_member_service.h"
#include "sources/mysql_pool.h"
#include "support/fake_mysql_server.h"
#include "support/mysql_fixture.h"
#include "support/wire_recorder.h"

namespace tidewell {

namespace {

constexpr const char* kPaperId = "110101199001011234";
constexpr const char* kName = "张三";

DatabaseTls Tls(DatabaseTlsMode mode, std::string ca_file = "", const char* name = kMemberDatabaseName) {
  return DatabaseTls{mode, std::move(ca_file), name};
}

std::shared_ptr<MysqlPool> PoolAt(DatabaseConfig db, int64_t port, DatabaseTls tls, const char* host = "127.0.0.1") {
  db.host = host;
  db.port = port;
  auto pool = OpenPool(std::move(db), {}, std::move(tls));
  EXPECT_TRUE(pool.has_value());
  return pool ? *pool : nullptr;
}

class DatabaseTlsTest : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers("(501, '张三', '110101199001011234', '13800000001', 'store-7', 56.50, 10)");
    InsertRow(kPaperId, kName, nullptr);
  }
};

}  // namespace

// An onlooker between the counter and either database reads no customer's identity once TLS is
// in use; with TLS off the same bytes carry it, which shows the recorder sees what passes.
TEST_F(DatabaseTlsTest, IdentityCrossesTheWayOnlyEncrypted) {
  struct Case {
    const char* name;
    bool member_database;
    DatabaseTls tls;
    bool readable_on_the_way;
  };
  const Case cases[] = {
      {"member, verified with the deployment's CA", true, Tls(DatabaseTlsMode::kVerify, SandboxTlsFile("ca.pem")),
       false},
      {"member, encrypted unverified", true, Tls(DatabaseTlsMode::kEncrypt), false},
      {"member, TLS when offered (loopback default)", true, Tls(DatabaseTlsMode::kWhenOffered), false},
      {"billing, TLS when offered (default)", false, BillingDatabaseTls({}), false},
      {"member, TLS off", true, Tls(DatabaseTlsMode::kOff), true},
      {"billing, TLS off", false, BillingDatabaseTls({DatabaseTlsMode::kOff, ""}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatabaseConfig db = c.member_database ? SandboxMemberDatabase() : SandboxBillingDatabase();
    WireRecorder recorder(db.port);
    auto pool = PoolAt(db, recorder.Port(), c.tls);
    ASSERT_NE(pool, nullptr);
    if (c.member_database) {
      auto member = MysqlMemberService(pool).FindStoreMember(kPaperId, kName, "store-7");
      ASSERT_TRUE(member.has_value()) << member.error().Message();
      EXPECT_EQ(member->id, 501);
    } else {
      auto pending = MysqlCardReaderService(pool).GetAllPendingCardRecords();
      ASSERT_TRUE(pending.has_value()) << pending.error().Message();
      ASSERT_EQ(pending->size(), 1u);
      EXPECT_EQ((*pending)[0].paper_id, kPaperId);
    }
    pool.reset();
    const std::string wire = recorder.AllBytes();
    EXPECT_EQ(wire.find(kPaperId) != std::string::npos, c.readable_on_the_way);
    EXPECT_EQ(wire.find(kName) != std::string::npos, c.readable_on_the_way);
  }
}

// A certificate that cannot be trusted for the host fails the connection during the handshake:
// no login, no query, and the panel names the database and what failed.
TEST_F(DatabaseTlsTest, CertificateThatCannotBeTrustedIsRefusedInWords) {
  struct Case {
    const char* name;
    std::string ca_file;
    const char* host;
    const char* words;
  };
  const Case cases[] = {
      {"the system's store does not know the sandbox's CA", "", "127.0.0.1",
       "会员数据库 TLS 证书校验失败: 服务器证书不受信任，无法确认服务器的身份 (2026)"},
      {"another CA", SandboxTlsFile("other-ca.pem"), "127.0.0.1",
       "会员数据库 TLS 证书校验失败: 服务器证书不受信任，无法确认服务器的身份 (2026)"},
      {"a certificate for other names", SandboxTlsFile("ca.pem"), "localhost",
       "会员数据库 TLS 证书校验失败: 服务器证书与所连接的服务器名称不符 (2026)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatabaseConfig db = SandboxMemberDatabase();
    auto pool = PoolAt(db, db.port, Tls(DatabaseTlsMode::kVerify, c.ca_file), c.host);
    ASSERT_NE(pool, nullptr);
    auto member = MysqlMemberService(pool).FindStoreMember(kPaperId, kName, "store-7");
    ASSERT_FALSE(member.has_value());
    EXPECT_EQ(member.error().Message(), std::string("查询会员信息失败: ") + c.words);
    auto probe = pool->Probe(std::chrono::seconds(2));
    ASSERT_FALSE(probe.has_value());
    EXPECT_EQ(probe.error().Message(), c.words);
  }
}

// A server that offers no TLS (or a man in the middle that strips it) where TLS is required gets
// no query; verified TLS does not even send it the login.
TEST(DatabaseTlsServerWithoutTls, GetsNoQueryWhereTlsIsRequired) {
  const DatabaseConfig db = SandboxMemberDatabase();
  {
    FakeMysqlServer server(FakeMysqlServer::Login::kAccept);
    auto ping = PoolAt(db, server.Port(), Tls(DatabaseTlsMode::kVerify, SandboxTlsFile("ca.pem")))->Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().Message(), "会员数据库 TLS 连接失败: 服务器不支持 TLS 加密连接 (2026)");
    EXPECT_EQ(server.Received(), "");
  }
  {
    FakeMysqlServer server(FakeMysqlServer::Login::kAccept);
    auto ping = PoolAt(db, server.Port(), Tls(DatabaseTlsMode::kEncrypt))->Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().Message(), "会员数据库 TLS 连接失败: 服务器不支持 TLS 加密连接 (2026)");
    EXPECT_EQ(server.Commands(), 0);
    EXPECT_EQ(server.Received().find(db.password), std::string::npos);
  }
  {
    // Where TLS is only taken when offered, such a server is used as it is.
    FakeMysqlServer server(FakeMysqlServer::Login::kAccept);
    auto ping = PoolAt(db, server.Port(), Tls(DatabaseTlsMode::kWhenOffered))->Ping();
    EXPECT_TRUE(ping.has_value()) << ping.error().Message();
    EXPECT_GT(server.Commands(), 0);
  }
}

TEST(DatabaseTlsServerWithoutTls, ServerAskingForTheClearPasswordGetsNone) {
  const DatabaseConfig db = SandboxMemberDatabase();
  for (DatabaseTlsMode mode : {DatabaseTlsMode::kOff, DatabaseTlsMode::kWhenOffered}) {
    FakeMysqlServer server(FakeMysqlServer::Login::kAskClearPassword);
    auto ping = PoolAt(db, server.Port(), Tls(mode))->Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().Message(), "数据库服务器要求的登录验证方式未被允许 (5010)");
    EXPECT_NE(server.Received().find(db.username), std::string::npos);  // the login did come
    EXPECT_EQ(server.Received().find(db.password), std::string::npos);
    EXPECT_EQ(server.Commands(), 0);
  }
}

}  // namespace tidewell
