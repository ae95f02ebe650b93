// The back office over HTTPS: which certificates the client trusts, and which redirects it
// follows with the account's form or cookies, against TLS servers on 127.0.0.1 with
// certificates made for the run.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sources/auth_service.h"
#include "support/fake_backoffice.h"
#include "support/test_certificates.h"
#include "support/test_log.h"
#include "support/tls_backoffice.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

constexpr char kLoginPath[] = "//api/auth/login.php";
constexpr char kPassword[] = "secret-pw";
// What the login posts for the account ("u", kPassword).
constexpr char kForm[] = "password=secret-pw&username=u";
constexpr char kLoggedIn[] = R"({"success":true})";

TlsBackoffice::Reply Json(std::string body, std::vector<std::string> set_cookies = {}) {
  TlsBackoffice::Reply r;
  r.body = std::move(body);
  for (auto& c : set_cookies) r.headers.emplace_back("Set-Cookie", std::move(c));
  return r;
}

TlsBackoffice::Reply Redirect(int status, std::string location) {
  TlsBackoffice::Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}, {"Set-Cookie", "early=1"}};
  return r;
}

// A server that should never be reached, and logs anyone in who does reach it.
FakeBackoffice::Reply PlainLoggedIn() {
  FakeBackoffice::Reply r;
  r.body = kLoggedIn;
  r.headers = {{"Set-Cookie", "late=2"}};
  return r;
}

class BackofficeTls : public testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certs_.reset(); }

  void SetUp() override { log_.Get()->SetLevel(LogLevel::kInfo); }

  // A client on a cache of its own that trusts `ca_file` (the system's store when empty).
  static std::unique_ptr<HttpClient> Client(const std::string& ca_file, std::chrono::milliseconds timeout = 10s) {
    auto cache = HttpConnectionCache::New(kDefaultMaxIdleReuse, ca_file);
    EXPECT_TRUE(cache.has_value());
    EXPECT_EQ((*cache)->CaFile(), ca_file);
    auto client = HttpClient::New(timeout, std::move(*cache));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  std::unique_ptr<AuthService> Session(std::string base_url, const std::string& ca_file) {
    return std::make_unique<AuthService>(std::move(base_url), Client(ca_file), log_.Get());
  }

  size_t LoginsLogged() const {
    const std::string text = log_.Text();
    size_t count = 0;
    for (size_t at = text.find("登录成功"); at != std::string::npos; at = text.find("登录成功", at + 1)) ++count;
    return count;
  }

  static std::string LoginFailure(const TlsBackoffice& server, const std::string& detail) {
    return "登录请求失败: POST " + server.BaseURL() + "/api/auth/login.php: " + detail;
  }

  static inline std::unique_ptr<TestCertificates> certs_;
  TestLog log_;
};

}  // namespace

TEST_F(BackofficeTls, OnlyTheNamedAuthorityVouchesForTheBackoffice) {
  struct Case {
    const char* name;
    const TestCertificates::Identity& identity;
    std::string ca_file;  // empty: the system's store
    std::string refusal;  // empty: the login works
  } cases[] = {
      {"signed by the named authority", certs_->Loopback(), certs_->CaFile(), ""},
      {"the system's store", certs_->Loopback(), "", "服务器证书不受信任，无法确认服务器的身份 (60)"},
      {"self-signed", certs_->SelfSigned(), certs_->CaFile(), "服务器证书不受信任，无法确认服务器的身份 (60)"},
      {"for another name", certs_->OtherName(), certs_->CaFile(), "服务器证书与网址中的名称不符 (60)"},
      // A named file that is missing trusts nothing rather than falling back to the system's.
      {"a missing CA file", certs_->Loopback(), log_.Dir().File("no-such-ca.pem"), "无法读取受信任的证书列表 (77)"},
  };
  for (const auto& c : cases) {
    TlsBackoffice server(c.identity);
    server.SetHandler([](const TlsBackoffice::Request&) { return Json(kLoggedIn, {"sid=1"}); });
    auto auth = Session(server.BaseURL(), c.ca_file);
    auto r = auth->Login("u", kPassword);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(auth->GetCookies(), (std::vector<HttpCookie>{{"sid", "1"}}));
      ASSERT_EQ(server.Requests().size(), 1u);
      EXPECT_EQ(server.Requests()[0].body, kForm);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), LoginFailure(server, c.refusal)) << c.name;
    // A certificate refused is the server's answer, not a fault of the way to try again.
    EXPECT_EQ(r.error().kind, ErrorKind::kFailed) << c.name;
    EXPECT_TRUE(server.Requests().empty()) << c.name;
  }
  EXPECT_EQ(LoginsLogged(), 1u);
}

TEST_F(BackofficeTls, ARedirectOffHttpsIsRefusedBeforeAnythingIsSent) {
  // A plain server on this machine, reachable only by its address: a refusal that came after a
  // connection to the name would show as a lookup failure instead.
  FakeBackoffice recorder;
  recorder.SetHandler([](const FakeBackoffice::Request&) { return PlainLoggedIn(); });
  const std::string elsewhere = "http://backoffice.invalid:" + std::to_string(recorder.Port());
  struct Case {
    int status;
    std::string location;
    std::string refusal;
    ErrorKind kind = ErrorKind::kFailed;
  } cases[] = {
      {307, elsewhere + "/api/auth/login.php",
       "服务器要求转向不加密的地址 " + elsewhere + "/api/auth/login.php，已拒绝"},
      {308, elsewhere + "/api/auth/login.php",
       "服务器要求转向不加密的地址 " + elsewhere + "/api/auth/login.php，已拒绝"},
      // Even without the form, the next request would go over the network in clear.
      {302, elsewhere + "/", "服务器要求转向不加密的地址 " + elsewhere + "/，已拒绝"},
      {303, "ftp://127.0.0.1:21/login", "服务器要求转向不支持的地址 ftp://127.0.0.1:21/login，已拒绝"},
      {301, "http://[::1", "服务器要求转向的地址无法识别 http://[::1", ErrorKind::kInvalidInput},
  };
  for (const auto& c : cases) {
    TlsBackoffice server(certs_->Loopback());
    server.SetHandler([&c](const TlsBackoffice::Request&) { return Redirect(c.status, c.location); });
    auto auth = Session(server.BaseURL(), certs_->CaFile());
    auto r = auth->Login("u", kPassword);
    ASSERT_FALSE(r.has_value()) << c.location;
    EXPECT_EQ(r.error().Message(), LoginFailure(server, c.refusal));
    EXPECT_EQ(r.error().kind, c.kind) << c.location;
    EXPECT_EQ(server.Requests().size(), 1u) << c.location;
    EXPECT_TRUE(auth->GetCookies().empty()) << c.location;
  }
  EXPECT_TRUE(recorder.Requests().empty());
  EXPECT_EQ(LoginsLogged(), 0u);
}

TEST_F(BackofficeTls, TheFormNeverFollowsARedirectToAnotherOrigin) {
  // Both would log anyone in, so a login that reached either would be reported a success.
  TlsBackoffice other_port(certs_->Loopback());
  other_port.SetHandler([](const TlsBackoffice::Request&) { return Json(kLoggedIn, {"late=2"}); });
  FakeBackoffice plain_here;
  plain_here.SetHandler([](const FakeBackoffice::Request&) { return PlainLoggedIn(); });

  TlsBackoffice server(certs_->Loopback());
  const std::string own_port = std::to_string(server.Port());
  const std::string other_https = "https://127.0.0.1:" + std::to_string(other_port.Port());
  const std::string other_http = "http://127.0.0.1:" + std::to_string(plain_here.Port());
  struct Case {
    int status;
    std::string location;
    std::string origin;  // as the refusal names it
  } cases[] = {
      {307, other_https + "/api/auth/login.php", other_https},
      {308, other_https + "//api/auth/login.php", other_https},
      // On this machine, so plain http would be allowed, but not the form to another origin.
      {307, other_http + "/login", other_http},
      // The same server by another name is another origin too.
      {308, "https://localhost:" + own_port + "/api/auth/login.php", "https://localhost:" + own_port},
  };
  for (const auto& c : cases) {
    server.SetHandler([&c](const TlsBackoffice::Request& req) {
      return req.path == kLoginPath ? Redirect(c.status, c.location) : Json(kLoggedIn);
    });
    const size_t before = server.Requests().size();
    auto auth = Session(server.BaseURL(), certs_->CaFile());
    auto r = auth->Login("u", kPassword);
    ASSERT_FALSE(r.has_value()) << c.location;
    EXPECT_EQ(r.error().Message(),
              LoginFailure(server, "服务器要求把提交的内容转到另一个网站 " + c.origin + "，为保护账号已拒绝"));
    EXPECT_EQ(r.error().kind, ErrorKind::kFailed);
    EXPECT_EQ(server.Requests().size(), before + 1) << c.location;
    EXPECT_TRUE(auth->GetCookies().empty());
  }
  EXPECT_TRUE(other_port.Requests().empty());
  EXPECT_TRUE(plain_here.Requests().empty());
  EXPECT_EQ(LoginsLogged(), 0u);
}

TEST_F(BackofficeTls, RedirectsThatKeepTheAccountSafeAreFollowed) {
  FakeBackoffice plain_here;
  plain_here.SetHandler([](const FakeBackoffice::Request&) { return PlainLoggedIn(); });
  TlsBackoffice server(certs_->Loopback());
  struct Case {
    int status;
    std::string location;
    bool to_plain_here;  // the next request goes to plain_here rather than back to the server
    const char* method;  // of the next request, which carries the form only with a POST
  } cases[] = {
      {307, "/final", false, "POST"},
      {308, server.BaseURL() + "final", false, "POST"},
      {303, "/final", false, "GET"},
      {301, "/final", false, "GET"},
      // A GET without the form may leave for plain http on this machine.
      {302, plain_here.BaseURL() + "final", true, "GET"},
  };
  for (const auto& c : cases) {
    server.SetHandler([&c](const TlsBackoffice::Request& req) {
      return req.path == kLoginPath ? Redirect(c.status, c.location) : Json(kLoggedIn, {"late=2"});
    });
    const size_t before = server.Requests().size() + plain_here.Requests().size();
    auto auth = Session(server.BaseURL(), certs_->CaFile());
    auto r = auth->Login("u", kPassword);
    ASSERT_TRUE(r.has_value()) << c.status << " " << c.location << ": " << r.error().Message();
    // The redirect's own cookie is not kept.
    EXPECT_EQ(auth->GetCookies(), (std::vector<HttpCookie>{{"late", "2"}})) << c.status;
    ASSERT_EQ(server.Requests().size() + plain_here.Requests().size(), before + 2) << c.status;
    const FakeBackoffice::Request followed = c.to_plain_here ? plain_here.Requests().back() : server.Requests().back();
    EXPECT_EQ(followed.method, c.method) << c.status;
    EXPECT_EQ(followed.target, "/final") << c.status;
    const bool with_form = std::string_view(c.method) == "POST";
    EXPECT_EQ(followed.body, with_form ? kForm : "") << c.status;
    EXPECT_EQ(followed.HasHeader("Content-Type"), with_form) << c.status;
  }
}

TEST_F(BackofficeTls, ARedirectedRequestTakesTheCookiesOnlyToItsOwnOrigin) {
  TlsBackoffice other_port(certs_->Loopback());
  FakeBackoffice plain_here;
  TlsBackoffice server(certs_->Loopback());
  const std::string own_port = std::to_string(server.Port());
  struct Case {
    int status;
    std::string location;
    std::function<std::vector<FakeBackoffice::Request>()> arrived;  // where the redirect leads
    bool with_credentials;
  } cases[] = {
      {302, other_port.BaseURL() + "profile", [&] { return other_port.Requests(); }, false},
      {303, plain_here.BaseURL() + "profile", [&] { return plain_here.Requests(); }, false},
      {307, "https://localhost:" + own_port + "/profile", [&] { return server.Requests(); }, false},
      {301, "/profile", [&] { return server.Requests(); }, true},
  };
  other_port.SetHandler([](const TlsBackoffice::Request&) { return Json("profile"); });
  plain_here.SetHandler([](const FakeBackoffice::Request&) {
    FakeBackoffice::Reply r;
    r.body = "profile";
    return r;
  });
  for (const auto& c : cases) {
    server.SetHandler([&c](const TlsBackoffice::Request& req) {
      return req.path == "/start" ? Redirect(c.status, c.location) : Json("profile");
    });
    auto request = NewHttpRequest("GET", server.BaseURL() + "start");
    ASSERT_TRUE(request.has_value());
    request->headers = {{"Cookie", "PHPSESSID=s1"}, {"authorization", "Bearer t"}, {"Accept", "application/json"}};
    auto reply = Client(certs_->CaFile())->Do(*request);
    ASSERT_TRUE(reply.has_value()) << c.location << ": " << reply.error().Message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "profile");
    EXPECT_TRUE(reply->cookies.empty()) << c.location;

    const auto arrived = c.arrived();
    ASSERT_FALSE(arrived.empty()) << c.location;
    const auto& followed = arrived.back();
    EXPECT_EQ(followed.method, "GET");
    EXPECT_EQ(followed.target, "/profile");
    EXPECT_EQ(followed.Header("Accept"), "application/json") << c.location;
    EXPECT_EQ(followed.Header("Cookie"), c.with_credentials ? "PHPSESSID=s1" : "") << c.location;
    EXPECT_EQ(followed.Header("Authorization"), c.with_credentials ? "Bearer t" : "") << c.location;
  }
}

TEST_F(BackofficeTls, AChainHasTenRedirectsAndOneTimeOutAtMost) {
  TlsBackoffice server(certs_->Loopback());
  // "/hop/N" leads to "/hop/N+1" until `hops` redirects were made.
  auto chain = [&server](int hops, std::chrono::milliseconds delay) {
    server.SetHandler([hops, delay](const TlsBackoffice::Request& req) {
      const int n = std::stoi(req.path.substr(5));
      auto reply = n < hops ? Redirect(302, "/hop/" + std::to_string(n + 1)) : Json("done");
      reply.delay = delay;
      return reply;
    });
  };
  auto start = [&server] { return *NewHttpRequest("GET", server.BaseURL() + "hop/0"); };

  chain(kMaxRedirects, 0ms);
  auto reply = Client(certs_->CaFile())->Do(start());
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->body, "done");
  EXPECT_EQ(server.Requests().size(), size_t{kMaxRedirects + 1});

  chain(kMaxRedirects + 1, 0ms);
  reply = Client(certs_->CaFile())->Do(start());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Message(), "GET " + server.BaseURL() + "hop/0: 服务器转向次数过多 (47)");
  EXPECT_EQ(server.Requests().size(), size_t{2 * (kMaxRedirects + 1)});

  // Each reply comes well within the time-out, the chain of them does not.
  chain(4, 300ms);
  reply = Client(certs_->CaFile(), 1000ms)->Do(start());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ErrorKind::kTimedOut);
  EXPECT_TRUE(reply.error().Message().ends_with(": 连接超时，服务器无响应 (28)")) << reply.error().Message();
}

TEST_F(BackofficeTls, ARedirectWhoseBodyBreaksOffFailsTheLogin) {
  TlsBackoffice server(certs_->Loopback());
  server.SetHandler([](const TlsBackoffice::Request& req) {
    if (req.path != kLoginPath) return Json(kLoggedIn);
    auto moved = Redirect(307, "/final");
    moved.body = "moved to /final, a body long enough to be cut";
    moved.cut_after = 5;
    return moved;
  });
  auto r = Session(server.BaseURL(), certs_->CaFile())->Login("u", kPassword);
  ASSERT_FALSE(r.has_value());
  // No reply of the login arrived: the request failed, not the reading of the login's reply.
  EXPECT_TRUE(r.error().Message().starts_with("登录请求失败: ")) << r.error().Message();
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace tidewell
