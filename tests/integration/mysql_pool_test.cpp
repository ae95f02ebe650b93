/*
 * Exercises the MySQL connection pool against the sandbox server: connecting, reusing and retiring
 * connections, binding parameters and reading rows. Much of it rests on the server's own
 * connection id: ConnectionId() asks for it through the pool, and comparing two answers tells
 * whether a connection was reused or replaced. The process list helpers work outside the pool, to
 * kill a connection or see whether it has closed. Rows hold their connection while they live, so
 * scopes and the order of calls decide what the next query is given.
 */
#include "sources/mysql_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "support/mysql_fixture.h"
#include "support/stepped_pool_clock.h"
#include "support/wait_until.h"

namespace tidewell {

namespace {

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a
// failure the caller gets null.
std::shared_ptr<MysqlPool> OpenOrFail(DatabaseConfig db) {
  auto pool = OpenPool(std::move(db));
  EXPECT_TRUE(pool.has_value());
  return pool ? *pool : nullptr;
}

// The server's id of the connection the pool hands out next.
int64_t ConnectionId(MysqlPool& pool) {
  // The rows are destroyed on return, which gives the connection back, so a second call can be
  // handed the same one. Failure yields -1, which is why callers check that an id is above zero.
  auto rows = pool.Query("SELECT CONNECTION_ID()");
  EXPECT_TRUE(rows.has_value()) << rows.error().Message();
  if (!rows) return -1;
  EXPECT_TRUE(rows->Next().value_or(false));
  return rows->Int(0).value_or(-1);
}

// How many of the server's connections are numbered `id` and match `condition` as well.
std::string ProcessCount(int64_t id, std::string_view condition = "TRUE") {
  // Asks through SandboxExec and not through the pool under test, so that looking does not use the
  // connection being watched. Without a result row the answer is empty text, which is neither "0"
  // nor "1", and both checks built on it come out false.
  auto rows = SandboxExec(SandboxBillingDatabase(), fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                                                "WHERE ID = {} AND {}",
                                                                id, condition));
  return rows.empty() ? std::string() : rows[0][0];
}

bool ConnectionGone(int64_t id) { return ProcessCount(id) == "0"; }

// Whether connection `id` is running `SELECT SLEEP(…)` now.
bool RunsSleep(int64_t id) { return ProcessCount(id, "COMMAND <> 'Sleep' AND INFO LIKE 'SELECT SLEEP(%'") == "1"; }

// Whether connection `id` has left the server, waiting two seconds at most.
bool GoneSoon(int64_t id) {
  // Polls because KILL only marks a connection for ending; it can stay in the process list for a
  // moment after the statement returns.
  return WaitUntil([id] { return ConnectionGone(id); }, std::chrono::seconds(2), std::chrono::milliseconds(20));
}

// A failed ASSERT leaves this helper only; the calling test runs on with the failure recorded.
void KillAndWait(int64_t id) {
  SandboxExec(SandboxBillingDatabase(), fmt::format("KILL {}", id));
  ASSERT_TRUE(GoneSoon(id));
}

}  // namespace

TEST(MysqlPool, PasswordWithAtSignAndSlashReachesTheConfiguredServer) {
  DatabaseConfig db = SandboxBillingDatabase();
  // The test proves something only while the sandbox password contains both characters, the ones
  // that separate the parts of a connection string.
  ASSERT_NE(db.password.find('@'), std::string::npos);
  ASSERT_NE(db.password.find('/'), std::string::npos);
  auto pool = OpenOrFail(db);
  ASSERT_TRUE(pool->Ping().has_value());
  auto rows = pool->Query("SELECT CURRENT_USER(), DATABASE(), @@character_set_client");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_TRUE(rows->Next().value_or(false));
  EXPECT_EQ(rows->Text(0).value_or(""), "tidewell_billing@%");
  EXPECT_EQ(rows->Text(1).value_or(""), "nbplace2_enc");
  EXPECT_EQ(rows->Text(2).value_or(""), "utf8mb4");

  // A password shaped like the rest of a connection string is still just a password: the
  // login reaches this server and is refused there.
  db.password = "x@tcp(127.0.0.1:1)/other";
  auto wrong = OpenOrFail(db)->Ping();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "数据库拒绝登录：用户名或密码错误 (1045)");
}

TEST(MysqlPool, OpeningConnectsNothingAndPingReportsTheClientMessage) {
  DatabaseConfig db = SandboxBillingDatabase();
  db.port = ClosedPort();
  auto pool = OpenPool(db);
  // Opening succeeds although nothing listens on the port. The failure first appears when Ping or
  // Query needs a connection.
  ASSERT_TRUE(pool.has_value());
  auto ping = (*pool)->Ping();
  ASSERT_FALSE(ping.has_value());
  EXPECT_EQ(ping.error().Message(), "无法连接到数据库服务器 (2002)");
  auto query = (*pool)->Query("SELECT 1");
  ASSERT_FALSE(query.has_value());
  EXPECT_EQ(query.error().Message(), ping.error().Message());
}

TEST(MysqlPool, PortFallbackAndRangeCheck) {
  DatabaseConfig db = SandboxBillingDatabase();
  db.port = -1;
  EXPECT_EQ(OpenOrFail(db)->Settings().port, 3306);
  // A port past 65535 must not wrap around onto another port.
  db.port = 65536 + SandboxPort();
  // With a sandbox port of 3307, for example, the setting is 68843, which cut to 16 bits is 3307
  // again. A wrapped port would therefore reach the running server and Ping would succeed.
  auto ping = OpenOrFail(db)->Ping();
  ASSERT_FALSE(ping.has_value());
  EXPECT_EQ(ping.error().Message(), fmt::format("端口无效: {}", db.port));
}

TEST(MysqlPool, KilledIdleConnectionIsReplacedForQueryAndPing) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  int64_t first = ConnectionId(*pool);
  ASSERT_GT(first, 0);
  EXPECT_EQ(ConnectionId(*pool), first) << "an idle connection is reused";

  // Waiting until the server has dropped the connection makes sure that the pool is left holding a
  // dead one when the next query arrives.
  KillAndWait(first);
  int64_t second = ConnectionId(*pool);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);

  // This time Ping is the first to meet the dead connection and has to recover from it.
  KillAndWait(second);
  EXPECT_TRUE(pool->Ping().has_value());
  int64_t third = ConnectionId(*pool);
  EXPECT_NE(third, second);
  EXPECT_GT(third, 0);
}

// The lifetimes on the pool's clock, stepped a second at a time: a connection is reused while
// within them and otherwise closed, when it comes back, when the keeper would ping it, or when a
// query would take it.
TEST(MysqlPool, ConnectionsAreKeptOrRetiredByThePoolsLifetimes) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::seconds keepalive, max_idle, max_lifetime;
    std::chrono::seconds lent;  // how long a query's rows hold the connection
    std::chrono::seconds idle;  // how long it rests in the pool after that
    bool kept;
  };
  // The first and third rows sit on either side of the idle bound: 55 s is still within it, 56 s
  // is past it, and the 60 s keepalive brings no ping before then. In the second, pings every 10 s
  // keep a 15 s bound from being reached during a 60 s rest. The last rests 71 s so that a ping
  // due at 70 s falls after the 60 s lifetime.
  const Case cases[] = {
      {"idle within its bound", 60s, 55s, 30min, 0s, 55s, true},
      {"kept by its pings", 10s, 15s, 30min, 0s, 60s, true},
      {"idle past its bound", 60s, 55s, 30min, 0s, 56s, false},
      {"older than its lifetime when it comes back", 50s, 55s, 60s, 61s, 0s, false},
      {"older than its lifetime when it is due a ping", 10s, 15s, 60s, 0s, 71s, false},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<SteppedPoolClock>();
    auto pool = OpenPool(SandboxBillingDatabase(), PoolLifetimes{c.keepalive, c.max_idle, c.max_lifetime, clock});
    ASSERT_TRUE(pool.has_value());
    const int64_t first = ConnectionId(**pool);
    ASSERT_GT(first, 0);
    clock->AwaitKeepers(1);
    {
      // The inner scope sets the lending time: the connection stays out while the clock is stepped
      // by c.lent and goes back when rows is destroyed, where the idle time begins.
      auto rows = (*pool)->Query("SELECT 1");
      ASSERT_TRUE(rows.has_value()) << rows.error().Message();
      QuietSpell(*clock, c.lent, 0ms);
    }
    QuietSpell(*clock, c.idle, 0ms);
    const int64_t next = ConnectionId(**pool);
    EXPECT_GT(next, 0) << c.name;
    EXPECT_EQ(next == first, c.kept) << c.name;
    // A new id shows only that the pool stopped using the old connection; the server's list shows
    // whether it was closed too.
    if (!c.kept) EXPECT_TRUE(GoneSoon(first)) << c.name << ": the retired connection was left open";
  }
}

TEST(MysqlPool, ConnectionKilledDuringAQueryIsDroppedNotReused) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  int64_t id = ConnectionId(*pool);
  ASSERT_GT(id, 0);
  // The kill needs its own thread, since this one is blocked in the sleeping query.
  std::thread killer([id] {
    // Killed once the server runs the query, not before it arrives.
    (void)WaitUntil([id] { return RunsSleep(id); }, std::chrono::seconds(5), std::chrono::milliseconds(5));
    SandboxExec(SandboxBillingDatabase(), fmt::format("KILL {}", id));
  });
  {
    // However the killed query ends (an error, or SLEEP cut short), the connection under it
    // is gone and must not be handed out again.
    auto slow = pool->Query("SELECT SLEEP(5)");
    // The kill may show up in Query or only when the row is fetched, so both are run and neither
    // result is judged.
    if (slow) (void)slow->Next();
  }
  // Joining first makes sure the KILL has been sent before the pool is asked for a connection
  // again.
  killer.join();

  int64_t next = ConnectionId(*pool);
  EXPECT_GT(next, 0);
  EXPECT_NE(next, id);
}

TEST(MysqlPool, ServerErrorsKeepTheConnectionAndParameterCountIsChecked) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  int64_t id = ConnectionId(*pool);

  auto missing = pool->Query("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "数据表不存在 (1146)");

  auto count = pool->Query("SELECT ?, ?", {std::string("a")});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().Message(), "expected 2 parameters, got 1");

  // The same id as at the start shows that neither the server's error nor the refused parameter
  // count cost the pool its connection.
  EXPECT_EQ(ConnectionId(*pool), id);
}

TEST(MysqlPool, LongValuesAreFetchedWholeRowAfterRow) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  // Row lengths go up and down on purpose: 300 characters of three bytes each, then 10, then 5000,
  // then none. A buffer kept too small would cut the third row, and one not reset would leave old
  // text in the second or fourth.
  auto rows = pool->Query(
      "SELECT REPEAT('张', n), REPEAT('x', n DIV 2), n FROM "
      "(SELECT 1 AS k, 300 AS n UNION ALL SELECT 2, 10 UNION ALL SELECT 3, 5000 "
      "UNION ALL SELECT 4, 0) t ORDER BY k");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  int seen = 0;
  while (rows->Next().value_or(false)) {
    ++seen;
    int64_t n = rows->Int(2).value_or(-1);
    std::string wide;
    for (int64_t i = 0; i < n; ++i) wide += "张";
    EXPECT_EQ(rows->Text(0).value_or("?"), wide) << "n=" << n;
    EXPECT_EQ(rows->Text(1).value_or("?"), std::string(static_cast<size_t>(n / 2), 'x'));
  }
  // An error in Next also ends the loop, so the count is what catches a result that stopped early.
  EXPECT_EQ(seen, 4);
}

TEST(MysqlPool, ParametersAreValuesNeverSql) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  const std::string hostile = "x' OR '1'='1'; DROP TABLE t_sys_online_user; -- 张";
  // The four values cover text with quotes, a negative number, empty text and NULL. The empty text
  // must come back as a value, distinct from NULL.
  auto rows = pool->Query("SELECT ?, ?, ?, ? IS NULL", {hostile, int64_t{-42}, std::string(), nullptr});
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_TRUE(rows->Next().value_or(false));
  EXPECT_EQ(rows->Text(0).value_or(""), hostile);
  EXPECT_EQ(rows->Int(1).value_or(0), -42);
  EXPECT_EQ(rows->NullableText(2), std::optional<std::string>(""));
  EXPECT_EQ(rows->Int(3).value_or(0), 1);
  // With true as the fallback, an error here fails the check as well; only a proper end of the
  // rows passes.
  EXPECT_FALSE(rows->Next().value_or(true));
}

TEST(MysqlPool, NullAndNonIntegerTextAreRefusedByTheStrictReaders) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  auto rows = pool->Query("SELECT NULL AS missing, '' AS blank, CAST(12.50 AS DECIMAL(6,2)) AS d");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_TRUE(rows->Next().value_or(false));
  EXPECT_EQ(rows->NullableText(0), std::nullopt);
  ASSERT_FALSE(rows->Text(0).has_value());
  EXPECT_EQ(rows->Text(0).error().Message(), "column missing is NULL");
  EXPECT_FALSE(rows->Int(0).has_value());
  EXPECT_EQ(rows->Text(1).value_or("?"), "");
  EXPECT_EQ(rows->Text(2).value_or(""), "12.50");
  // The decimal is refused as a whole and not cut down to 12.
  ASSERT_FALSE(rows->Int(2).has_value());
  EXPECT_EQ(rows->Int(2).error().Message(), "column d: \"12.50\" is not an integer");
}

TEST(MysqlPool, DateTimesAreLocalTime) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  std::tm tm{};
  // std::tm counts years from 1900 and months from zero, so 124 and 2 stand for March 2024. The -1
  // in tm_isdst lets mktime work out whether summer time applies.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  SqlTime local = std::chrono::system_clock::from_time_t(std::mktime(&tm));

  // The same moment is read from a literal and from a bound parameter, so a time zone shift in
  // either direction would show.
  auto rows = pool->Query(
      "SELECT CAST('2024-03-05 10:20:30' AS DATETIME), CAST(? AS DATETIME), "
      "DATE('2024-03-05'), CAST('2024-03-05 10:20:30' AS DATETIME) AS dt",
      {local});
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_TRUE(rows->Next().value_or(false));
  EXPECT_EQ(rows->Time(0).value_or(SqlTime{}), local);
  EXPECT_EQ(rows->Time(1).value_or(SqlTime{}), local);
  // A bare date reads as local midnight, which is 37230 seconds before 10:20:30.
  EXPECT_EQ(rows->Time(2).value_or(SqlTime{}), local - std::chrono::seconds(10 * 3600 + 20 * 60 + 30));
  EXPECT_EQ(rows->NullableText(3), std::optional<std::string>("2024-03-05 10:20:30"));
}

TEST(MysqlPool, ManyThreadsShareOnePool) {
  auto pool = OpenOrFail(SandboxBillingDatabase());
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Thread and round make the text unique, such as "3-17", so an answer delivered to the
        // wrong thread is noticed.
        std::string value = fmt::format("{}-{}", t, r);
        auto rows = pool->Query("SELECT ?", {value});
        if (!rows || !rows->Next().value_or(false) || rows->Text(0).value_or("") != value) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace tidewell
