// The profile fetch against a fake back office: the request it sends with the session's
// cookies, the error texts of each way it can fail, and the reuse of connections.

#include <gtest/gtest.h>

#include "sources/backoffice_profile_service.h"
#include "support/fake_backoffice.h"
#include "support/profile_fetch.h"
#include "support/test_log.h"

namespace tidewell {

namespace {

// The base URL ends in a slash and the path begins with one, so the two joined give a double
// slash. The fake back office matches replies on this exact text.
constexpr char kLoginPath[] = "//api/auth/login.php";
constexpr char kProfilePath[] = "//api/member/profile_stats.php";

// Each cookie gets its own Set-Cookie header, as a server sends them, since several cookies cannot
// share one such header.
FakeBackoffice::Reply Reply(int status, std::string body, std::vector<std::string> set_cookies = {}) {
  FakeBackoffice::Reply r;
  r.status = status;
  r.body = std::move(body);
  for (auto& c : set_cookies) r.headers.emplace_back("Set-Cookie", std::move(c));
  return r;
}

// The profile service shares the login session, so cookies set by a login appear on the next
// fetch, while each of the two has an HTTP client of its own. Both paths answer with success
// unless a test replaces the reply. The fake server is declared first and so destroyed last, after
// the clients connected to it.
class BackofficeProfile : public testing::Test {
 protected:
  void SetUp() override {
    auto logger = log_.Get();
    auto auth_client = HttpClient::New(std::chrono::seconds(10));
    auto profile_client = HttpClient::New(std::chrono::seconds(10));
    // A fatal failure here keeps the test body from running, so no test meets null services.
    ASSERT_TRUE(auth_client && profile_client);
    auth_ = std::make_shared<AuthService>(fake_.BaseURL(), std::move(*auth_client), logger);
    profiles_ = std::make_unique<BackofficeProfileService>(fake_.BaseURL(), std::move(*profile_client), auth_);
    fake_.SetReply(kLoginPath, Reply(200, R"({"success":true})", {"PHPSESSID=abc; Path=/", "token=xyz"}));
    fake_.SetReply(kProfilePath, Reply(200, R"({"success":true,"data":{"user_info":{"id":42,"username":"张三"}}})"));
  }

  std::vector<FakeBackoffice::Request> ProfileRequests() const {
    std::vector<FakeBackoffice::Request> out;
    // The path leaves out the query, so fetches for different user ids all match; the target would
    // include it.
    for (auto& r : fake_.Requests())
      if (r.path == kProfilePath) out.push_back(r);
    return out;
  }

  FakeBackoffice fake_;
  TestLog log_;
  std::shared_ptr<AuthService> auth_;
  std::unique_ptr<BackofficeProfileService> profiles_;
};

}  // namespace

TEST_F(BackofficeProfile, FetchLogsInThenAsksForTheMemberWithTheSessionCookies) {
  auto r = LogInAndFetch(*profiles_, 42, "u", "p");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->data.user_info.id, 42);
  EXPECT_EQ(r->data.user_info.username, "张三");

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kLoginPath);
  const auto& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "//api/member/profile_stats.php?user_id=42");  // no store identifier
  EXPECT_EQ(get.Header("Content-Type"), "application/json");
  // Only the name and value of each cookie go back, in the order they were set; the Path attribute
  // is dropped.
  EXPECT_EQ(get.Header("Cookie"), "PHPSESSID=abc; token=xyz");
  EXPECT_EQ(get.body, "");

  // Zero and negative ids are sent as they stand. No login comes between, so the last request is
  // the fetch itself.
  for (int64_t id : {0, -5}) {
    ASSERT_TRUE(profiles_->FetchProfile(id).has_value());
    EXPECT_EQ(fake_.Requests().back().target, "//api/member/profile_stats.php?user_id=" + std::to_string(id));
  }
}

TEST_F(BackofficeProfile, WithoutCookiesTheRequestCarriesNoCookieHeader) {
  ASSERT_TRUE(profiles_->FetchProfile(1).has_value());  // before any login
  fake_.SetReply(kLoginPath, Reply(200, R"({"success":true})"));
  ASSERT_TRUE(LogInAndFetch(*profiles_, 1, "u", "p").has_value());
  for (const auto& r : ProfileRequests()) EXPECT_FALSE(r.HasHeader("Cookie"));
  // The loop above would pass on an empty list too; the count proves that both fetches, the one
  // before any login and the one after, were looked at.
  EXPECT_EQ(ProfileRequests().size(), 2u);
}

TEST_F(BackofficeProfile, FailedLoginStopsBeforeTheProfileRequest) {
  fake_.SetReply(kLoginPath, Reply(200, R"({"success":false,"message":"密码错误"})"));
  auto r = LogInAndFetch(*profiles_, 42, "u", "bad");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "认证失败: 登录失败: 密码错误");
  // The profile path would still have answered with success, so only the missing request shows
  // that the failed login stopped the sequence.
  EXPECT_TRUE(ProfileRequests().empty());
}

TEST_F(BackofficeProfile, EachFailureOfTheProfileReplyHasItsText) {
  const std::string page = "<html><body>请先登录 & 重试</body></html>";
  struct Case {
    const char* name;
    FakeBackoffice::Reply reply;
    // Empty for a reply that cannot be decoded: its text has the parser's own words in the middle,
    // so only its start and end are checked.
    std::string error;
  } cases[] = {
      {"401", Reply(401, "unauthorized"), "API请求失败，状态码: 401, 响应: unauthorized"},
      {"500 with a good body", Reply(500, R"({"success":true})"),
       R"(API请求失败，状态码: 500, 响应: {"success":true})"},
      {"refused", Reply(200, R"({"success":false,"message":"会员不存在"})"), "用户画像API返回失败: 会员不存在"},
      {"success absent", Reply(200, "{}"), "用户画像API返回失败: "},
      {"login page instead", Reply(200, page), ""},
      {"sessions as 12.0", Reply(200, R"({"success":true,"data":{"usage_stats":{"hourly":[{"sessions":12.0}]}}})"), ""},
  };
  // The status is judged before the body: a 500 fails even with success true in it. An absent
  // success field decodes and counts as a refusal with an empty message, while 12.0 for a session
  // count fails the decoding.
  for (auto& c : cases) {
    fake_.SetReply(kProfilePath, c.reply);
    auto r = LogInAndFetch(*profiles_, 42, "u", "p");
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string msg = r.error().Message();
    if (c.error.empty()) {
      EXPECT_TRUE(msg.starts_with("解析响应失败: ")) << msg;
      EXPECT_TRUE(msg.ends_with(", 原始响应: " + c.reply.body)) << msg;
    } else {
      EXPECT_EQ(msg, c.error) << c.name;
    }
  }
}

TEST_F(BackofficeProfile, UnreachableBackOfficeFailsTheSend) {
  int closed_port;
  {
    // Leaving the scope shuts this server down, which yields a port number where nothing listens.
    FakeBackoffice gone;
    closed_port = gone.Port();
  }
  auto client = HttpClient::New(std::chrono::seconds(10));
  ASSERT_TRUE(client.has_value());
  BackofficeProfileService lost("http://127.0.0.1:" + std::to_string(closed_port) + "/", std::move(*client), auth_);
  // Fetching directly, without a login, makes the error that of the profile request.
  auto r = lost.FetchProfile(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("请求失败: ")) << r.error().Message();

  auto bad_client = HttpClient::New(std::chrono::seconds(10));
  // The bracket of the IPv6 address is never closed, so the request fails while being built and
  // gets another prefix than a failed send.
  BackofficeProfileService malformed("http://[::1", std::move(*bad_client), auth_);
  r = malformed.FetchProfile(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("创建请求失败: ")) << r.error().Message();
}

TEST_F(BackofficeProfile, RepeatedFetchesReuseOneConnectionPerClient) {
  // Four rounds of a login and a fetch make 4 x 2 = 8 requests.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(LogInAndFetch(*profiles_, 42, "u", "p").has_value());
  EXPECT_EQ(fake_.Requests().size(), 8u);
  // The session's client and the profile client each keep their one connection open.
  EXPECT_EQ(fake_.ConnectionCount(), 2u);
}

TEST_F(BackofficeProfile, ABodyThatBreaksOffFailsOnlyAGoodStatus) {
  FakeBackoffice::Reply cut = Reply(200, R"({"success":true,"data":{"user_info":{"id":42}}})");
  // Twelve bytes reach as far as {"success":t, so the client sees a body shorter than announced.
  cut.cut_after = 12;
  fake_.SetReply(kProfilePath, cut);
  auto r = LogInAndFetch(*profiles_, 42, "u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("读取响应失败: ")) << r.error().Message();

  // With another status the part that did arrive is the reply shown.
  cut.status = 502;
  fake_.SetReply(kProfilePath, cut);
  r = LogInAndFetch(*profiles_, 42, "u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), R"(API请求失败，状态码: 502, 响应: {"success":t)");
}

}  // namespace tidewell
