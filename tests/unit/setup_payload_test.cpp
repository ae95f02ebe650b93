#include "setup/setup_payload.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/deployment.h"
#include "config/local_ip.h"

namespace tidewell {

TEST(DecodeSetupPayload, MatchesNamesInAnyCaseAndReadsOnlyTheFirstValue) {
  // The second object holds a server_port of the wrong kind, so reading on past the first value
  // could not go unnoticed. The null host and check_interval end up as "" and 0.
  auto p = DecodeSetupPayload(
      R"({"EXTERNAL":{"Port":3307,"host":null,"password":" pw "},"Backend":{"UserName":"a"},"unknown":[1,{}],)"
      R"("server_port":9000,"check_interval":null} {"server_port":"not read"})");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->external.port, 3307);
  EXPECT_EQ(p->external.host, "");
  EXPECT_EQ(p->external.password, " pw ");
  EXPECT_EQ(p->backend.username, "a");
  EXPECT_EQ(p->server_port, 9000);
  EXPECT_EQ(p->check_interval, 0);
  EXPECT_TRUE(DecodeSetupPayload("null").has_value());
}

TEST(DecodeSetupPayload, WrongKindsAndBrokenJsonFail) {
  for (const char* body :
       {"", "   ", "{", "[]", "\"text\"", R"({"server_port":"8080"})", R"({"server_port":80.5})",
        R"({"server_port":1e3})", R"({"external":[]})", R"({"external":{"host":5}})",
        R"({"backend":{"password":true}})", R"({"store_id":{}})", R"({"check_interval":99999999999999999999})"}) {
    auto p = DecodeSetupPayload(body);
    ASSERT_FALSE(p.has_value()) << body;
    EXPECT_TRUE(p.error().Message().starts_with("JSON 解析失败: ")) << p.error().Message();
  }
}

TEST(DecodeSetupPayload, AMemberOfTheWrongKindIsNamedWithWhatWasSent) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"[]", "JSON 解析失败: 请求内容应为 JSON 对象，收到的是 JSON 数组"},
      {R"({"server_port":"8080"})", "JSON 解析失败: 字段 server_port 应为整数，收到的是文本"},
      {R"({"server_port":80.5})", "JSON 解析失败: 字段 server_port 应为整数，收到的是数字 80.5"},
      {R"({"external":[]})", "JSON 解析失败: 字段 external 应为 JSON 对象，收到的是 JSON 数组"},
      {R"({"external":{"host":5}})", "JSON 解析失败: 字段 host 应为文本，收到的是数字 5"},
      {R"({"backend":{"password":true}})", "JSON 解析失败: 字段 password 应为文本，收到的是布尔值"},
  };
  for (const auto& c : cases) {
    auto p = DecodeSetupPayload(c.body);
    ASSERT_FALSE(p.has_value()) << c.body;
    EXPECT_EQ(p.error().Message(), c.message);
  }
}

TEST(SetupPayload, NormalizeFillsDefaultsAndTakesTheTrimmedAccountAsStore) {
  auto p = DecodeSetupPayload(
      R"({"store_id":"x","backend":{"base_url":"http://evil/","username":"  店长01 ","password":" "}})");
  ASSERT_TRUE(p.has_value());
  p->Normalize(BuiltinDeployment());
  p->Normalize(BuiltinDeployment());  // idempotent
  EXPECT_EQ(p->backend.base_url, BuiltinDeployment().backend_base_url);
  EXPECT_EQ(p->backend.username, "店长01");
  EXPECT_EQ(p->store_id, "店长01");
  EXPECT_EQ(p->backend.password, " ");
  EXPECT_EQ(p->server_port, 8080);
  EXPECT_EQ(p->check_interval, 3);
  EXPECT_EQ(p->external, (DatabaseConfig{GetLocalIPv4(), 4236, "root", BuiltinDeployment().billing_default_password,
                                         "nbplace2_enc"}));
  EXPECT_TRUE(p->Validate(BuiltinDeployment()).has_value());

  SetupPayload empty;
  auto refused = empty.Validate(BuiltinDeployment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "请填写后台账号和密码");
}

TEST(DecodeSetupPayload, DeepNestingAndBytesThatAreNotUtf8FailWithAReadableMessage) {
  auto deep = DecodeSetupPayload(R"({"unknown":)" + std::string(256, '[') + std::string(256, ']') + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Message(), "JSON 解析失败: 嵌套超过 256 层");
  auto limit =
      DecodeSetupPayload(R"({"unknown":)" + std::string(255, '[') + std::string(255, ']') + R"(,"server_port":1})");
  ASSERT_TRUE(limit.has_value()) << limit.error().Message();
  EXPECT_EQ(limit->server_port, 1);

  auto bad = DecodeSetupPayload("{\"store_id\":\"\xff\xfe\"}");
  ASSERT_FALSE(bad.has_value());
  const std::string message = bad.error().Message();
  EXPECT_TRUE(message.starts_with("JSON 解析失败: [json.exception.parse_error.101]")) << message;
  EXPECT_NE(message.find("\uFFFD"), std::string::npos) << message;
  EXPECT_EQ(ToValidUtf8(message), message);
}

}  // namespace tidewell
