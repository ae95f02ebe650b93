// The back-office login against a fake back office: what goes over the wire, which replies
// count, and which cookies the session keeps.

#include <gtest/gtest.h>

#include "sources/auth_service.h"
#include "support/fake_backoffice.h"
#include "support/test_log.h"

namespace tidewell {

namespace {

// The double slash comes from a base URL that ends in one; the login test also covers a base
// without it.
constexpr char kLoginPath[] = "//api/auth/login.php";

// Each test builds its sessions through one helper against the fake server and reads the outcome
// from three places: the requests the server recorded, the cookies the session holds, and the log.
class BackofficeSession : public testing::Test {
 protected:
  // The success line is logged at INFO, and tests check both its presence and its absence, so this
  // level has to let it through.
  void SetUp() override { log_.Get()->SetLevel(LogLevel::kInfo); }

  // Every call gives a new session with its own client and no cookies. The base URL is passed on
  // unchanged, so a test can hand in a malformed one.
  std::unique_ptr<AuthService> Session(std::string base_url,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto client = HttpClient::New(timeout);
    // ASSERT_TRUE returns without a value and cannot be used in a function that returns one.
    EXPECT_TRUE(client.has_value());
    return std::make_unique<AuthService>(std::move(base_url), std::move(*client), log_.Get());
  }

  std::string LogText() const { return log_.Text(); }

  static FakeBackoffice::Reply LoginReply(std::string body, std::vector<std::string> set_cookies = {},
                                          int status = 200) {
    FakeBackoffice::Reply r;
    r.status = status;
    r.body = std::move(body);
    for (auto& c : set_cookies) r.headers.emplace_back("Set-Cookie", std::move(c));
    return r;
  }

  FakeBackoffice fake_;
  TestLog log_;
};

}  // namespace

TEST_F(BackofficeSession, LoginPostsTheFormToThePathAsFormedWithoutCookies) {
  fake_.SetHandler(
      [](const FakeBackoffice::Request&) { return LoginReply(R"({"success":true})", {"PHPSESSID=s1; Path=/"}); });
  auto auth = Session(fake_.BaseURL());
  // The name and password hold a space, an ampersand, an equals sign and Chinese text, which would
  // all break the form if sent unescaped.
  ASSERT_TRUE(auth->Login("张 三&x=1", "p&w =").has_value());
  // The second login must not carry the cookies the first one set.
  ASSERT_TRUE(auth->Login("张 三&x=1", "p&w =").has_value());

  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kLoginPath);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The fields come in order of their names, password first. A space becomes a plus sign, &
    // becomes %26, = becomes %3D, and 张 becomes its three UTF-8 bytes, %E5%BC%A0.
    EXPECT_EQ(r.body, "password=p%26w+%3D&username=%E5%BC%A0+%E4%B8%89%26x%3D1");
    EXPECT_FALSE(r.HasHeader("Cookie"));
  }
  EXPECT_NE(LogText().find("INFO: 登录成功: 张 三&x=1\n"), std::string::npos) << LogText();

  // Without the final slash the path has a single one.
  std::string base = fake_.BaseURL();
  base.pop_back();
  // An empty password still sends its field, with nothing after the equals sign.
  ASSERT_TRUE(Session(base)->Login("u", "").has_value());
  EXPECT_EQ(fake_.Requests().back().target, "/api/auth/login.php");
  EXPECT_EQ(fake_.Requests().back().body, "password=&username=u");
}

TEST_F(BackofficeSession, TheBodyDecidesWhateverTheStatus) {
  // Unlike the profile fetch, where a 500 fails whatever the body says, the login succeeds here
  // and its cookie is kept.
  fake_.SetReply(kLoginPath, LoginReply(R"({"success":true,"message":"ok"})", {"sid=500ok"}, 500));
  auto auth = Session(fake_.BaseURL());
  auto r = auth->Login("u", "p");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(auth->GetCookies(), (std::vector<HttpCookie>{{"sid", "500ok"}}));
}

TEST_F(BackofficeSession, RepliesThatAreNotAGoodLoginFailWithTheirTexts) {
  struct Case {
    const char* name;
    FakeBackoffice::Reply reply;
    // Empty marks a reply that cannot be decoded, checked by its parts below.
    std::string error;
  } cases[] = {
      {"success as text", LoginReply(R"({"success":"true"})"), ""},
      {"html page", LoginReply("<html><body>请登录</body></html>"), ""},
      {"refused", LoginReply(R"({"success":false,"message":"密码错误"})"), "登录失败: 密码错误"},
      {"success absent", LoginReply(R"({"message":null})"), "登录失败: "},
      {"null body", LoginReply("null"), "登录失败: "},
  };
  auto auth = Session(fake_.BaseURL());
  // One session goes through all the cases, so each login also follows earlier failures. Success
  // has to be a JSON boolean: the text "true" is a decoding error, while an absent field or a null
  // body decodes and counts as a refusal with an empty message.
  for (auto& c : cases) {
    fake_.SetReply(kLoginPath, c.reply);
    auto r = auth->Login("u", "p");
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string msg = r.error().Message();
    if (c.error.empty()) {
      // Undecodable: the reader's own message, then the whole raw reply.
      EXPECT_TRUE(msg.starts_with("解析登录响应失败: ")) << msg;
      EXPECT_TRUE(msg.ends_with(", 原始响应: " + c.reply.body)) << msg;
      // The message must be longer than its fixed words and the raw reply together, which proves
      // that the reader's own explanation between them is not empty.
      EXPECT_GT(msg.size(), std::string("解析登录响应失败: , 原始响应: ").size() + c.reply.body.size()) << msg;
    } else {
      EXPECT_EQ(msg, c.error) << c.name;
    }
  }
  EXPECT_EQ(LogText().find("登录成功"), std::string::npos);
}

TEST_F(BackofficeSession, CookiesAreThoseOfTheLastGoodLogin) {
  auto auth = Session(fake_.BaseURL());
  EXPECT_TRUE(auth->GetCookies().empty());

  fake_.SetReply(kLoginPath,
                 LoginReply(R"({"success":true})", {"b=2; Path=/", "not a cookie", "a=1; HttpOnly", "=nameless"}));
  ASSERT_TRUE(auth->Login("u", "p").has_value());
  // Entries without an equals sign or without a name are skipped, attributes are cut off, and the
  // order of arrival stays: b before a, not sorted.
  const std::vector<HttpCookie> first{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(auth->GetCookies(), first);

  // Both kinds of failure, a refusal and an undecodable reply, bring a new cookie; neither may
  // touch the list of the earlier good login.
  fake_.SetReply(kLoginPath, LoginReply(R"({"success":false,"message":"x"})", {"c=3"}));
  EXPECT_FALSE(auth->Login("u", "p").has_value());
  fake_.SetReply(kLoginPath, LoginReply(R"({"success":"yes"})", {"c=3"}));
  EXPECT_FALSE(auth->Login("u", "p").has_value());
  EXPECT_EQ(auth->GetCookies(), first);

  // A good login without Set-Cookie replaces the list with nothing.
  fake_.SetReply(kLoginPath, LoginReply(R"({"success":true})"));
  ASSERT_TRUE(auth->Login("u", "p").has_value());
  EXPECT_TRUE(auth->GetCookies().empty());
}

TEST_F(BackofficeSession, RedirectsAreFollowedAndOnlyTheFinalReplySetsCookies) {
  FakeBackoffice::Reply moved;
  moved.status = 302;
  // The redirect sets a cookie of its own, to show that cookies of a reply on the way are not
  // kept.
  moved.headers = {{"Location", "/final"}, {"Set-Cookie", "early=1"}};
  fake_.SetReply(kLoginPath, moved);
  fake_.SetReply("/final", LoginReply(R"({"success":true})", {"late=2"}));

  auto auth = Session(fake_.BaseURL());
  auto r = auth->Login("u", "p");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(auth->GetCookies(), (std::vector<HttpCookie>{{"late", "2"}}));
  ASSERT_EQ(fake_.Requests().size(), 2u);
  EXPECT_EQ(fake_.Requests()[1].target, "/final");
}

TEST_F(BackofficeSession, TransportFailuresCarryTheirStage) {
  // The unclosed bracket makes the URL invalid, so the login fails before anything is sent.
  auto bad = Session("http://[::1");
  auto r = bad->Login("u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("创建登录请求失败: ")) << r.error().Message();

  // A port that was free a moment ago: nothing listens there.
  int closed_port;
  {
    FakeBackoffice gone;
    closed_port = gone.Port();
  }
  r = Session("http://127.0.0.1:" + std::to_string(closed_port) + "/")->Login("u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("登录请求失败: ")) << r.error().Message();

  FakeBackoffice::Reply slow = LoginReply(R"({"success":true})");
  // The reply takes 1500 ms and the session below waits only 300 ms; with the helper's default of
  // 10 seconds the same reply would arrive in time.
  slow.delay = std::chrono::milliseconds(1500);
  fake_.SetReply(kLoginPath, slow);
  auto impatient = Session(fake_.BaseURL(), std::chrono::milliseconds(300));
  r = impatient->Login("u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("登录请求失败: ")) << r.error().Message();
  EXPECT_TRUE(r.error().Message().ends_with(": 连接超时，服务器无响应 (28)")) << r.error().Message();
  EXPECT_TRUE(impatient->GetCookies().empty());
}

TEST_F(BackofficeSession, ABodyThatBreaksOffIsAReadFailure) {
  FakeBackoffice::Reply cut = LoginReply(R"({"success":true,"message":"a long enough reply"})", {"sid=1"});
  // Ten bytes end right after {"success", before the value. The error must be the reading one, not
  // the decoding one, and the cookie is not kept although its header precedes the body.
  cut.cut_after = 10;
  fake_.SetReply(kLoginPath, cut);
  auto auth = Session(fake_.BaseURL());
  auto r = auth->Login("u", "p");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("读取登录响应失败: ")) << r.error().Message();
  EXPECT_TRUE(auth->GetCookies().empty());
}

}  // namespace tidewell
