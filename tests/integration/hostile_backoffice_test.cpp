// A back office that sends what no real one should: bodies of hundreds of megabytes, bodies
// that never end, values nested tens of thousands deep, bytes that are not UTF-8. The client
// stops reading at its limit, the error texts quote only an excerpt, and the swipe check goes
// on answering.

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/text.h"
#include "display/routes.h"
#include "sources/auth_service.h"
#include "sources/backoffice_profile_service.h"
#include "support/display_app.h"
#include "support/fake_backoffice.h"
#include "support/profile_fetch.h"
#include "support/mysql_fixture.h"
#include "support/normal_mode_files.h"
#include "support/tidewell_process.h"
#include "support/wait_until.h"
#include "support/test_log.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr char kLoginPath[] = "//api/auth/login.php";
constexpr char kProfilePath[] = "//api/member/profile_stats.php";
const std::string kLoggedIn = R"({"success":true})";

// A profile whose free-form Consumption is `depth` arrays deep.
std::string DeepProfile(size_t depth) {
  // The brackets balance, so the text is valid JSON and depth alone can make it fail. Three
  // objects surround the arrays. At depth 90000 it is 180054 bytes: 51 before the brackets, 180000
  // of them, 3 after. That is far below the profile's 4 MiB limit, so it is read whole and reaches
  // the JSON reader.
  return R"({"success":true,"data":{"user_info":{"Consumption":)" + std::string(depth, '[') + std::string(depth, ']') +
         "}}}";
}

// The body sent is head, then padding times pad, then tail. Only the count is stored, so a 200 MB
// reply costs next to nothing to build or to copy into a table of cases.
FakeBackoffice::Reply Padded(int status, std::string head, size_t padding, std::string tail, char pad = 'x') {
  FakeBackoffice::Reply r;
  r.status = status;
  r.body = std::move(head);
  r.padding = padding;
  r.pad_byte = pad;
  r.body_tail = std::move(tail);
  return r;
}

FakeBackoffice::Reply Endless(int status, std::string head) {
  FakeBackoffice::Reply r;
  r.status = status;
  r.body = std::move(head);
  r.endless = true;
  return r;
}

FakeBackoffice::Reply Plain(int status, std::string body) {
  FakeBackoffice::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class HostileBackoffice : public testing::Test {
 protected:
  void SetUp() override {
    auto auth_client = HttpClient::New(10s);
    auto profile_client = HttpClient::New(10s);
    ASSERT_TRUE(auth_client && profile_client);
    auth_ = std::make_shared<AuthService>(fake_.BaseURL(), std::move(*auth_client), log_.Get());
    profiles_ = std::make_unique<BackofficeProfileService>(fake_.BaseURL(), std::move(*profile_client), auth_);
    fake_.SetReply(kLoginPath, Plain(200, kLoggedIn));
  }

  std::string ProfileError() {
    auto r = LogInAndFetch(*profiles_, 7, "u", "p");
    return r ? "(fetched)" : r.error().Message();
  }

  TestLog log_{LogLevel::kInfo};
  FakeBackoffice fake_;
  std::shared_ptr<AuthService> auth_;
  std::unique_ptr<BackofficeProfileService> profiles_;
};

}  // namespace

TEST_F(HostileBackoffice, RepliesAreReadUpToTheLimitsAndNoFurther) {
  auto client = HttpClient::New(10s);
  ASSERT_TRUE(client);
  auto fetch = [&](FakeBackoffice::Reply reply, size_t limit) {
    fake_.SetReply("/body", std::move(reply));
    auto request = NewHttpRequest("GET", fake_.BaseURL() + "body");
    EXPECT_TRUE(request);
    request->max_reply_bytes = limit;
    return (*client)->Do(*request);
  };
  const std::string refused = "GET " + fake_.BaseURL() + "body: 响应超过 1024 字节";
  struct Case {
    const char* name;
    FakeBackoffice::Reply reply;
    bool whole;
  } cases[] = {
      {"exactly the limit", Padded(200, "", 1024, ""), true},
      {"one byte more", Padded(200, "", 1025, ""), false},
      {"200 MB", Padded(500, "<html>", 200 * kMiB, "</html>"), false},
      {"a chunked body without end", Endless(200, "{"), false},
  };
  for (auto& c : cases) {
    auto r = fetch(c.reply, 1024);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_LE(r->body.size(), 1024u) << c.name;
    if (c.whole) {
      EXPECT_FALSE(r->body_error.has_value()) << c.name;
      EXPECT_EQ(r->body.size(), 1024u) << c.name;
    } else {
      ASSERT_TRUE(r->body_error.has_value()) << c.name;
      EXPECT_EQ(r->body_error->Message(), refused) << c.name;
      EXPECT_EQ(r->body_error->kind, ErrorKind::kTooLarge) << c.name;
    }
  }
  // Headers without end are cut off as well, before a body is looked at.
  FakeBackoffice::Reply many_cookies = Plain(200, "ok");
  for (int i = 0; i < 400; ++i)
    many_cookies.headers.emplace_back("Set-Cookie", fmt::format("c{}={}", i, std::string(1000, 'v')));
  auto flooded = fetch(many_cookies, 1024);
  ASSERT_FALSE(flooded.has_value());
  EXPECT_EQ(flooded.error().Message(), "GET " + fake_.BaseURL() + "body: 响应头超过 262144 字节");
  EXPECT_EQ(flooded.error().kind, ErrorKind::kTooLarge);

  // A server that does not answer in time, and one that is not there at all.
  FakeBackoffice::Reply slow = Plain(200, "late");
  slow.delay = 2s;
  auto quick_client = HttpClient::New(500ms);
  ASSERT_TRUE(quick_client);
  fake_.SetReply("/slow", slow);
  auto late = (*quick_client)->Do(*NewHttpRequest("GET", fake_.BaseURL() + "slow"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, ErrorKind::kTimedOut) << late.error().Message();
  auto nobody = (*quick_client)->Do(*NewHttpRequest("GET", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().kind, ErrorKind::kUnavailable) << nobody.error().Message();

  // The same client goes on working after it gave up on a reply.
  auto after = fetch(Plain(200, "ok"), 1024);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "ok");
}

TEST_F(HostileBackoffice, OversizedRepliesFailWithTheLimitAndQuoteOnlyAnExcerpt) {
  // The login reply is a small record: 64 KiB of it are read, not one byte more.
  fake_.SetReply(kLoginPath, Padded(200, R"({"success":true,"message":")", AuthService::kMaxReplyBytes, "\"}"));
  EXPECT_EQ(ProfileError(),
            "认证失败: 读取登录响应失败: POST " + fake_.BaseURL() + "/api/auth/login.php: 响应超过 65536 字节");
  fake_.SetReply(kLoginPath, Padded(200, kLoggedIn, AuthService::kMaxReplyBytes - kLoggedIn.size(), "", ' '));
  EXPECT_TRUE(auth_->Login("u", "p").has_value()) << "a login reply of exactly the limit";

  const std::string profile_url = "GET " + fake_.BaseURL() + "/api/member/profile_stats.php?user_id=7: ";
  fake_.SetReply(kProfilePath,
                 Padded(200, R"({"success":true,"data":{"user_info":{"username":")", 200 * kMiB, "\"}}}"));
  EXPECT_EQ(ProfileError(), "读取响应失败: " + profile_url + "响应超过 4194304 字节");
  fake_.SetReply(kProfilePath, Endless(200, "{"));
  EXPECT_EQ(ProfileError(), "读取响应失败: " + profile_url + "响应超过 4194304 字节");

  // A page in place of the profile: what was read of it is quoted, cut after an excerpt.
  const std::string page = "<html><body>" + std::string(600, 'x');
  fake_.SetReply(kProfilePath, Padded(500, page, 200 * kMiB, ""));
  EXPECT_EQ(ProfileError(),
            "API请求失败，状态码: 500, 响应: " + page.substr(0, kExcerptMaxBytes) + "…（共 4194304 字节）");
  fake_.SetReply(kProfilePath, Padded(200, page, kMiB, ""));
  const std::string junk = ProfileError();
  EXPECT_TRUE(junk.starts_with("解析响应失败: [json.exception.parse_error.101]")) << junk;
  EXPECT_TRUE(junk.ends_with(", 原始响应: " + page.substr(0, kExcerptMaxBytes) + "…（共 " +
                             std::to_string(page.size() + kMiB) + " 字节）"))
      << junk;

  // The back office's own message is outside text as well.
  fake_.SetReply(kProfilePath, Padded(200, R"({"success":false,"message":")", kMiB, "\"}", '?'));
  EXPECT_EQ(ProfileError(), "用户画像API返回失败: " + std::string(kExcerptMaxBytes, '?') + "…（共 1048576 字节）");
  EXPECT_EQ(log_.Text().find("失败"), std::string::npos) << "the services log no failures themselves";
}

TEST_F(HostileBackoffice, RepliesThatAreNotUtf8AreQuotedAsValidUtf8) {
  // Each of the two stray bytes becomes one U+FFFD; the Chinese text after them stays as it is.
  fake_.SetReply(kLoginPath, Plain(200, "<p>\xff\xfe 登录页</p>"));
  const std::string login = ProfileError();
  EXPECT_TRUE(login.ends_with(", 原始响应: <p>\uFFFD\uFFFD 登录页</p>")) << login;
  // ToValidUtf8 leaves valid text as it is, so equality means that the text was valid UTF-8
  // already.
  EXPECT_EQ(ToValidUtf8(login), login);

  fake_.SetReply(kLoginPath, Plain(200, kLoggedIn));
  fake_.SetReply(kProfilePath, Plain(502, "bad \xc0 gateway"));
  EXPECT_EQ(ProfileError(), "API请求失败，状态码: 502, 响应: bad \uFFFD gateway");
  // e4 b8 are the first two bytes of a three-byte character, broken off by the closing quote. The
  // reader refuses the string, and the error that quotes it must still be valid.
  fake_.SetReply(kProfilePath, Plain(200, "{\"success\":true,\"data\":{\"user_info\":{\"username\":\"\xe4\xb8\"}}}"));
  const std::string profile = ProfileError();
  EXPECT_TRUE(profile.starts_with("解析响应失败: ")) << profile;
  EXPECT_EQ(ToValidUtf8(profile), profile);
}

// The swipe check with a deep profile in the way: the fetch fails like any other, and the
// check goes on answering for that customer and the next.
class DeepProfileSwipe : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers("(1, '甲', 'P1', '1', 'store-1', 1.00, 0), (2, '乙', 'P2', '2', 'store-1', 2.00, 0)");
    backoffice_.SetHandler([](const FakeBackoffice::Request& r) {
      if (r.path.ends_with("/api/auth/login.php")) return Plain(200, kLoggedIn);
      if (r.target.ends_with("user_id=1")) return Plain(200, DeepProfile(90000));
      return Plain(200, R"({"success":true,"data":{"user_info":{"Consumption":[[1]]}}})");
    });
    app_ = NewSandboxDisplayApp(backoffice_, log_.Get());
    ASSERT_TRUE(app_);
  }

  std::string Call(WebAppHandler handler) { return AnswerBody(*app_, handler); }

  TestLog log_{LogLevel::kInfo};
  FakeBackoffice backoffice_;
  std::unique_ptr<WebApp> app_;
};

TEST_F(DeepProfileSwipe, IsAFailedFetchAndTheCheckGoesOn) {
  InsertRow("P1", "甲", nullptr);
  const std::string failed = Call(HandleCheck);
  EXPECT_TRUE(failed.starts_with(
      R"({"hasProfile":false,"message":"获取画像失败: 解析响应失败: 嵌套超过 256 层, 原始响应: {\"success\":true,)"))
      << failed.substr(0, 300);
  EXPECT_TRUE(failed.ends_with("…（共 " + std::to_string(DeepProfile(90000).size()) + " 字节）\",\"success\":true}\n"))
      << failed.substr(0, 300);
  EXPECT_LT(failed.size(), 2000u);
  EXPECT_NE(log_.Text().find("ERROR: 获取用户画像失败: 解析响应失败: 嵌套超过 256 层"), std::string::npos);
  EXPECT_LT(log_.Text().size(), 2000u);
  EXPECT_EQ(Call(HandleProfile), "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
  EXPECT_EQ(Call(HandleCheck),
            "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":"
            "false,\"total\":0}}\n");

  SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
  InsertRow("P2", "乙", nullptr);
  EXPECT_EQ(Call(HandleCheck),
            "{\"hasProfile\":true,\"message\":\"已加载 乙 的画像\",\"success\":true,"
            "\"userCount\":{\"current\":1,\"show\":false,\"total\":1}}\n");
  EXPECT_NE(Call(HandleProfile).find("\"Consumption\":[[1]]"), std::string::npos);
}

// The program as it runs at the counter, against a back office that sends each hostile body in
// turn: every answer and every log line stays small and UTF-8, the process keeps its memory,
// and a restart with the same customer still waiting answers again.
namespace {

std::string StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a longer field name with the same start from matching. A missing file or field
  // gives an empty string.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return line;
  return "";
}

// Peak resident memory of the process so far, in kB.
long PeakKilobytes(pid_t pid) {
  std::string line = StatusField(pid, "VmHWM");
  // stol stops at the blank before kB. -1 stands for a missing field, which the check on idle
  // catches.
  return line.empty() ? -1 : std::stol(line.substr(line.find_first_of("0123456789")));
}

class HostileBackofficeProcess : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    std::string members;
    for (int id = 1; id <= 6; ++id)
      members += (id > 1 ? "," : "") + fmt::format("({0}, 'm{0}', 'P{0}', '{0}', 'store-1', 1.00, 0)", id);
    SeedMembers(members);
    backoffice_.SetHandler([](const FakeBackoffice::Request& r) {
      if (r.path.ends_with("/api/auth/login.php")) return Plain(200, kLoggedIn);
      // The last character of the target is the customer's id, as ids are 1 to 6. Only 6 gets a
      // good reply, through default.
      switch (r.target.back()) {
        case '1': return Padded(500, "<html>", 200 * kMiB, "</html>");
        case '2': return Padded(200, R"({"success":true,"data":{"user_info":{"username":")", 200 * kMiB, "\"}}}");
        case '3': return Endless(200, "[");
        case '4': return Plain(200, DeepProfile(90000));
        case '5': return Plain(502, "\xff\xfe bad gateway \xc0");
        default: return Plain(200, R"({"success":true,"data":{}})");
      }
    });
  }

  void StartProgram() {
    program_ = std::make_unique<TidewellProcess>();
    program_->WriteFile("deployment.yaml", SandboxDeploymentYaml(backoffice_.BaseURL()));
    program_->WriteFile("config.yaml",
                        NormalModeConfig(SandboxBillingDatabase(), backoffice_.BaseURL(), "store-1", "pw", port_));
    program_->Start();
    ASSERT_TRUE(program_->WaitListening(port_, 10s)) << program_->StderrText();
  }

  // One swipe check of the program with only customer `id` waiting.
  std::string CheckWith(int id) {
    SandboxExec(SandboxBillingDatabase(), "DELETE FROM t_sys_online_user");
    InsertRow(fmt::format("P{}", id).c_str(), fmt::format("m{}", id).c_str(), nullptr);
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    auto res = client.Get("/api/check");
    return res ? res->body : "(no answer: " + httplib::to_string(res.error()) + ")";
  }

  // A 5xx leaves the back office failing until its probe (a plain request the fake answers)
  // finds it answering again; until then a customer's load would not ask it.
  void WaitUntilNothingFails() {
    httplib::Client client("127.0.0.1", port_);
    const bool nothing_fails = WaitUntil(
        [&] {
          auto res = client.Get("/api/health");
          return res && res->body.find(R"("notice":"")") != std::string::npos;
        },
        10s, 100ms);
    if (!nothing_fails) ADD_FAILURE() << "a source still fails";
  }

  FakeBackoffice backoffice_;
  const int port_ = FreePort();
  std::unique_ptr<TidewellProcess> program_;
};

}  // namespace

TEST_F(HostileBackofficeProcess, AnswersLogLinesAndMemoryStaySmallAndARestartAnswersAgain) {
  StartProgram();
  ASSERT_TRUE(CheckWith(6).starts_with(R"({"hasProfile":true,)"));
  const long idle = PeakKilobytes(program_->Pid());
  ASSERT_GT(idle, 0);

  struct Case {
    int id;
    std::string answer_start;
  } cases[] = {
      {1, "获取画像失败: API请求失败，状态码: 500, 响应: \\u003chtml\\u003exxx"},
      {2, "获取画像失败: 读取响应失败: GET "},
      {3, "获取画像失败: 读取响应失败: GET "},
      {4, "获取画像失败: 解析响应失败: 嵌套超过 256 层, 原始响应: "},
      {5, "获取画像失败: API请求失败，状态码: 502, 响应: \uFFFD\uFFFD bad gateway \uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    WaitUntilNothingFails();
    const size_t log_before = program_->ReadFile("app.log").size();
    const std::string answer = CheckWith(c.id);
    EXPECT_TRUE(answer.starts_with(R"({"hasProfile":false,"message":")" + c.answer_start)) << answer.substr(0, 300);
    EXPECT_LT(answer.size(), 2000u);
    EXPECT_EQ(ToValidUtf8(answer), answer);
    EXPECT_LT(program_->ReadFile("app.log").size() - log_before, 2000u);
    ASSERT_TRUE(program_->Running());
  }
  // Four bodies of 200 MB or more went by; at most the limit of one was ever held.
  EXPECT_LT(PeakKilobytes(program_->Pid()) - idle, 100 * 1024) << StatusField(program_->Pid(), "VmHWM");
  const std::string log = program_->ReadFile("app.log");
  EXPECT_EQ(ToValidUtf8(log), log);

  // The deep profile's customer is still waiting when the program starts again.
  program_.reset();
  StartProgram();
  for (int i = 0; i < 2; ++i) {
    const std::string again = CheckWith(4);
    EXPECT_TRUE(again.starts_with(R"({"hasProfile":false,"message":")")) << again.substr(0, 300);
    ASSERT_TRUE(program_->Running());
  }
}

TEST(InvalidUtf8, SetupAnswerQuotesTheBodyAsValidUtf8) {
  const int port = FreePort();
  TidewellProcess p;
  p.WriteFile("config.yaml", SetupModeConfig(port));
  p.WriteFile("deployment.yaml", TestDeploymentYaml());
  p.Start();
  ASSERT_TRUE(p.WaitListening(port, 10s)) << p.StderrText();
  httplib::Client client("127.0.0.1", port);
  for (const char* path : {"/api/setup/test-external", "/api/setup/test-backend", "/api/setup/save"}) {
    SCOPED_TRACE(path);
    auto res = client.Post(path, "{\"store_id\":\"\xff\xfe\"}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(res->body.starts_with("JSON 解析失败: [json.exception.parse_error.101]")) << res->body;
    // The JSON error quotes the input it stopped at; the stray byte in it must appear as U+FFFD.
    EXPECT_NE(res->body.find("\uFFFD"), std::string::npos) << res->body;
    EXPECT_EQ(ToValidUtf8(res->body), res->body);

    // 300 balanced levels are valid JSON but more than the 256 allowed; the answer then quotes
    // nothing of the body.
    auto deep = client.Post(path, std::string(300, '[') + std::string(300, ']'), "application/json");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->status, 400);
    EXPECT_EQ(deep->body, "JSON 解析失败: 嵌套超过 256 层\n");
  }
  const std::string log = p.ReadFile("app.log");
  EXPECT_EQ(ToValidUtf8(log), log);
}

}  // namespace tidewell
