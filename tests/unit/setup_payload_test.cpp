#include "setup/setup_payload.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/deployment.h"
#include "config/local_ip.h"

TEST(DecodeSetupPayload, MatchesNamesInAnyCaseAndReadsOnlyTheFirstValue) {
  auto p = decodeSetupPayload(
      R"({"EXTERNAL":{"Port":3307,"host":null,"password":" pw "},"Backend":{"UserName":"a"},"unknown":[1,{}],)"
      R"("server_port":9000,"check_interval":null} {"server_port":"not read"})");
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->External.Port, 3307);
  EXPECT_EQ(p->External.Host, "");
  EXPECT_EQ(p->External.Password, " pw ");
  EXPECT_EQ(p->Backend.Username, "a");
  EXPECT_EQ(p->ServerPort, 9000);
  EXPECT_EQ(p->CheckInterval, 0);
  EXPECT_TRUE(decodeSetupPayload("null").has_value());
}

TEST(DecodeSetupPayload, WrongKindsAndBrokenJsonFail) {
  for (const char* body : {"", "   ", "{", "[]", "\"text\"", R"({"server_port":"8080"})", R"({"server_port":80.5})",
                           R"({"server_port":1e3})", R"({"external":[]})", R"({"external":{"host":5}})",
                           R"({"backend":{"password":true}})", R"({"store_id":{}})",
                           R"({"check_interval":99999999999999999999})"}) {
    auto p = decodeSetupPayload(body);
    ASSERT_FALSE(p.has_value()) << body;
    EXPECT_TRUE(p.error().message().starts_with("JSON 解析失败: ")) << p.error().message();
  }
}

TEST(SetupPayload, NormalizeFillsDefaultsAndTakesTheTrimmedAccountAsStore) {
  auto p = decodeSetupPayload(R"({"store_id":"x","backend":{"base_url":"http://evil/","username":"  店长01 ","password":" "}})");
  ASSERT_TRUE(p.has_value());
  p->normalize(BuiltinDeployment());
  p->normalize(BuiltinDeployment());  // idempotent
  EXPECT_EQ(p->Backend.BaseURL, BuiltinDeployment().backendBaseURL);
  EXPECT_EQ(p->Backend.Username, "店长01");
  EXPECT_EQ(p->StoreID, "店长01");
  EXPECT_EQ(p->Backend.Password, " ");
  EXPECT_EQ(p->ServerPort, 8080);
  EXPECT_EQ(p->CheckInterval, 3);
  EXPECT_EQ(p->External, (DatabaseConfig{GetLocalIPv4(), 4236, "root", BuiltinDeployment().billingDefaultPassword, "nbplace2_enc"}));
  EXPECT_TRUE(p->validate(BuiltinDeployment()).has_value());

  setupPayload empty;
  auto refused = empty.validate(BuiltinDeployment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "请填写后台账号和密码");
}

TEST(DecodeSetupPayload, DeepNestingAndBytesThatAreNotUtf8FailWithAReadableMessage) {
  auto deep = decodeSetupPayload(R"({"unknown":)" + std::string(256, '[') + std::string(256, ']') + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "JSON 解析失败: 嵌套超过 256 层");
  auto limit = decodeSetupPayload(R"({"unknown":)" + std::string(255, '[') + std::string(255, ']') + R"(,"server_port":1})");
  ASSERT_TRUE(limit.has_value()) << limit.error().message();
  EXPECT_EQ(limit->ServerPort, 1);

  auto bad = decodeSetupPayload("{\"store_id\":\"\xff\xfe\"}");
  ASSERT_FALSE(bad.has_value());
  const std::string message = bad.error().message();
  EXPECT_TRUE(message.starts_with("JSON 解析失败: [json.exception.parse_error.101]")) << message;
  EXPECT_NE(message.find("\uFFFD"), std::string::npos) << message;
  EXPECT_EQ(ToValidUtf8(message), message);
}
