// Every data-source operation against a billing or member database that cannot be reached
// fails with its own prefix in front of the client library's message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "sources/mysql_card_reader_service.h"
#include "sources/mysql_member_service.h"
#include "sources/mysql_usage_monitor_service.h"
#include "support/mysql_fixture.h"
#include "support/test_log.h"

namespace tidewell {

TEST(DatabaseDown, EachOperationReportsItsPrefixAndTheClientMessage) {
  DatabaseConfig unreachable = SandboxBillingDatabase();
  unreachable.port = ClosedPort();
  auto pool = OpenPool(unreachable);
  ASSERT_TRUE(pool.has_value());
  TestLog log(LogLevel::kDebug);
  MysqlCardReaderService cards(*pool);
  MysqlUsageMonitorService usage(*pool, log.Get());
  MysqlMemberService members(*pool);
  // Connector/C's refused connection, in our words with its code.
  const std::string cause = "无法连接到数据库服务器 (2002)";

  struct Case {
    const char* operation;
    std::function<std::optional<Error>()> run;
    std::string message;
  };
  auto error_of = [](auto result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  const Case cases[] = {
      {"GetAllPendingCardRecords", [&] { return error_of(cards.GetAllPendingCardRecords()); },
       "查询刷卡记录失败: " + cause},
      {"CheckUserOnlineStatus", [&] { return error_of(usage.CheckUserOnlineStatus("P1", "张三")); },
       "检查用户上机状态失败: " + cause},
      {"SeatedNow", [&] { return error_of(usage.SeatedNow("P1", "张三")); },
       "检查用户当前状态失败: 检查用户上机状态失败: " + cause},
      {"HasLeft", [&] { return error_of(usage.HasLeft("P1", "张三")); }, "检查用户下机状态失败: " + cause},
      {"FindStoreMember", [&] { return error_of(members.FindStoreMember("P1", "张三", "S1")); },
       "查询会员信息失败: " + cause},
  };
  for (const Case& c : cases) {
    auto err = c.run();
    ASSERT_TRUE(err.has_value()) << c.operation;
    EXPECT_THAT(err->Message(), ::testing::StartsWith(c.message)) << c.operation;
    // A caller tells "the database is gone" from "no such member" by the kind alone.
    EXPECT_EQ(err->kind, ErrorKind::kUnavailable) << c.operation;
  }
  EXPECT_EQ(log.Text(), "") << "failures are the callers' to log";
}

}  // namespace tidewell
