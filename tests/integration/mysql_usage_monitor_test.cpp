#include "sources/mysql_usage_monitor_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/mysql_fixture.h"
#include "support/test_log.h"

namespace tidewell {

namespace {

// Compared as whole strings, so the line breaks, the indentation and the space before a line break
// are part of the expected text.
constexpr const char* kOnlineSql =
    "\n        SELECT client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n        LIMIT 1\n    ";
constexpr const char* kCountSql =
    "\n        SELECT COUNT(*) as count\n        FROM t_sys_online_user \n"
    "        WHERE paper_id = ? AND real_name = ?\n    ";

class UsageMonitorTest : public BillingDatabaseTest {
 protected:
  MysqlUsageMonitorService Service(const TestLog& log) {
    return MysqlUsageMonitorService(*OpenPool(SandboxBillingDatabase()), log.Get());
  }
};

}  // namespace

TEST_F(UsageMonitorTest, SeatedLeftAndWaitingAnswersWithTheirLogLines) {
  struct Row {
    const char* paper_id;
    const char* real_name;
    const char* client_name;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool online, logged_in, logged_out;
    std::vector<std::string> log_lines;  // each must appear, in the order given
  };
  const Case cases[] = {
      {"no row",
       {},
       false,
       false,
       true,
       {"DEBUG: 用户 张* (P*) 已下机（表中无数据）\n", "INFO: 用户 张* (P*) 已下机（表中无数据）\n"}},
      {"only another holder's rows",
       {{"P1", "张四", "PC-01"}, {"P2", "张三", "PC-02"}},
       false,
       false,
       true,
       {"DEBUG: 用户 张* (P*) 已下机（表中无数据）\n"}},
      {"seated",
       {{"P1", "张三", "PC-07"}},
       true,
       true,
       false,
       {"DEBUG: 用户 张* (P*) 已上机，机器号: PC-07\n", "DEBUG: 用户 张* (P*) 已上机\n"}},
      {"machine name NULL",
       {{"P1", "张三", nullptr}},
       false,
       false,
       false,
       {"DEBUG: 用户 张* (P*) 未上机（client_name为空）\n"}},
      {"machine name empty",
       {{"P1", "张三", ""}},
       false,
       false,
       false,
       {"DEBUG: 用户 张* (P*) 未上机（client_name为空）\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const Row& r : c.rows) InsertRow(r.paper_id, r.real_name, r.client_name);
    TestLog log(LogLevel::kDebug);
    auto monitor = Service(log);

    auto online = monitor.CheckUserOnlineStatus("P1", "张三");
    ASSERT_TRUE(online.has_value()) << online.error().Message();
    EXPECT_EQ(*online, c.online);
    auto logged_in = monitor.SeatedNow("P1", "张三");
    ASSERT_TRUE(logged_in.has_value()) << logged_in.error().Message();
    EXPECT_EQ(*logged_in, c.logged_in);
    auto logged_out = monitor.HasLeft("P1", "张三");
    ASSERT_TRUE(logged_out.has_value()) << logged_out.error().Message();
    EXPECT_EQ(*logged_out, c.logged_out);

    std::string text = log.Text();
    size_t at = 0;
    for (const auto& line : c.log_lines) {
      size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n--- log:\n" << text;
      if (found != std::string::npos) at = found + line.size();
    }
    if (!c.logged_out) {
      EXPECT_EQ(text.find("INFO:"), std::string::npos) << text;
    }
  }
}

TEST_F(UsageMonitorTest, SendsItsSqlTextsUnchanged) {
  TestLog log(LogLevel::kInfo);
  ExpectPreparedExactly(SandboxBillingDatabase(), {kOnlineSql, kCountSql}, [&](auto pool) {
    MysqlUsageMonitorService monitor(pool, log.Get());
    EXPECT_TRUE(monitor.CheckUserOnlineStatus("P1", "张三").has_value());
    EXPECT_TRUE(monitor.HasLeft("P1", "张三").has_value());
  });
}

}  // namespace tidewell
