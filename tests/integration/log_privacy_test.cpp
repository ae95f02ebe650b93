// A shift of customers at the counter through the running program: app.log keeps none of their
// identity numbers, names or phone numbers whole, names them masked where a line is about them,
// carries no line a reply made up, and only its user may read it. The page still says all.

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"
#include "support/normal_mode_files.h"
#include "support/tidewell_process.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

struct Customer {
  const char* paper_id;
  const char* name;
  const char* phone;
  int member_id;
};

const Customer kLeaves{"110101199001011234", "张三", "13800000001", 501};
const Customer kSitsDown{"110101199202022345", "李四", "13800000002", 502};
const Customer kNoMember{"110101199303033456", "王五", "13800000003", 503};
// The back office answers for these two with replies that do not decode, their phone numbers in
// them: one broken by a line break that would start a line of the log's own, one with the
// number where a text belongs.
const Customer kBrokenReply{"110101199404044567", "欧阳娜娜", "13912345678", 504};
const Customer kNumberReply{"110101199505055678", "赵六", "13712345678", 505};

const std::string kForgedLine = "APP: 2027/01/01 00:00:00 logger.cpp:1: INFO: forged";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class LogPrivacy : public BillingDatabaseTest {
 protected:
  void SetUp() override {
    BillingDatabaseTest::SetUp();
    SeedMembers(std::string(kCounterMembers) +
                ",(504, '欧阳娜娜', '110101199404044567', '13912345678', 'store-7', 9.00, 0),"
                "(505, '赵六', '110101199505055678', '13712345678', 'store-7', 3.00, 0)");
    backoffice_.SetHandler([](const FakeBackoffice::Request& r) {
      FakeBackoffice::Reply reply;
      if (r.path.ends_with("/api/auth/login.php")) {
        reply.body = R"({"success":true,"message":"ok"})";
        reply.headers = {{"Set-Cookie", "PHPSESSID=shift; Path=/"}};
      } else if (r.target.ends_with("user_id=504")) {
        reply.body = R"({"success":true,"data":{"user_info":{"username":"欧阳娜娜","phone":"13912345678)"
                     "\r\n" +
                     kForgedLine + R"("}}})";
      } else if (r.target.ends_with("user_id=505")) {
        reply.body = R"({"success":true,"data":{"user_info":{"username":"赵六","phone":13712345678}}})";
      } else {
        const std::string id = r.target.substr(r.target.rfind('=') + 1);
        reply.body = R"({"success":true,"data":{"user_info":{"id":)" + id + R"(,"phone":"138****0000"}}})";
      }
      return reply;
    });
    port_ = FreePort();
  }

  std::string Check() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto r = c.Get("/api/check");
    return r ? r->body : "(no answer)";
  }

  void Swipe(const Customer& c) { InsertRow(c.paper_id, c.name, nullptr); }
  void Remove(const Customer& c) {
    SandboxExec(SandboxBillingDatabase(),
                std::string("DELETE FROM t_sys_online_user WHERE paper_id = '") + c.paper_id + "'");
  }

  FakeBackoffice backoffice_;
  int port_ = 0;
};

}  // namespace

TEST_F(LogPrivacy, AShiftOfCustomersLeavesOnlyMaskedFormsAndNoForgedLineInAPrivateLog) {
  TidewellProcess p;
  p.WriteFile("deployment.yaml", SandboxDeploymentYaml(backoffice_.BaseURL()));
  p.WriteFile("config.yaml",
              NormalModeConfig(SandboxBillingDatabase(), backoffice_.BaseURL(), "store-7", "s3cret", port_));
  p.SetEnv("TIDEWELL_BROWSER", "1");
  p.Start();
  ASSERT_TRUE(p.WaitListening(port_, 10s)) << p.StderrText();

  Swipe(kLeaves);
  EXPECT_NE(Check().find("已加载 张三 的画像"), std::string::npos);
  // 张三 leaves while 李四 swipes; 李四 sits down while 王五, of another store, swipes.
  Remove(kLeaves);
  Swipe(kSitsDown);
  EXPECT_NE(Check().find("已加载 李四 的画像"), std::string::npos);
  SandboxExec(SandboxBillingDatabase(), "UPDATE t_sys_online_user SET client_name = 'PC-07' WHERE real_name = '李四'");
  Swipe(kNoMember);
  EXPECT_EQ(Check(), "{\"hasProfile\":false,\"message\":\"未找到会员信息: 王五\",\"success\":true}\n");
  Remove(kNoMember);
  // The page quotes the replies that failed for the staff, line break and phone number included.
  Swipe(kBrokenReply);
  const std::string broken = Check();
  EXPECT_NE(broken.find("获取画像失败: 解析响应失败: "), std::string::npos) << broken;
  EXPECT_NE(broken.find("13912345678\\r\\n" + kForgedLine), std::string::npos) << broken;
  Remove(kBrokenReply);
  Swipe(kNumberReply);
  const std::string number = Check();
  EXPECT_NE(number.find("value of \\\"data.user_info.phone\\\" is number 13712345678, not a string"), std::string::npos)
      << number;
  ASSERT_TRUE(p.Running());

  const std::string log = p.ReadFile("app.log");
  for (const Customer& c : {kLeaves, kSitsDown, kNoMember, kBrokenReply, kNumberReply}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log.find(c.paper_id), std::string::npos) << log;
    EXPECT_EQ(log.find(c.name), std::string::npos) << log;
    EXPECT_EQ(log.find(c.phone), std::string::npos) << log;
  }
  for (const std::string line : {
           "INFO: 用户 张* (110***********1234) 已下机（表中无数据）\n",
           "INFO: 检测到缓存的用户已下机，清除缓存: 张*\n",
           "INFO: 检测到缓存的用户已上机，清除缓存: 李*\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
  // Where each reply failed, its status and its length: nothing of its text.
  const std::regex broken_line(
      R"(ERROR: 获取用户画像失败: 解析响应失败: \[json\.exception\.parse_error\.101\] parse error at line 1, )"
      R"(column \d+: syntax error while parsing value - invalid string: control character U\+000D \(CR\) must be )"
      R"(escaped to \\u000D or \\r; last read: '…', 原始响应: 状态码 200, 共 \d+ 字节（内容不记入日志）\n)");
  EXPECT_TRUE(std::regex_search(log, broken_line)) << log;
  EXPECT_NE(log.find("ERROR: 获取用户画像失败: 解析响应失败: value of \"data.user_info.phone\" is number, not a "
                     "string, 原始响应: 状态码 200, 共 "),
            std::string::npos)
      << log;

  // Every line is one of the program's, none the reply's.
  const std::regex header(R"(APP: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger\.cpp:\d+: (INFO|ERROR|DEBUG): .*)");
  for (const std::string& l : Lines(log)) {
    EXPECT_TRUE(std::regex_match(l, header)) << l;
    EXPECT_FALSE(l.starts_with("APP: 2027/01/01 00:00:00 logger.cpp:1:")) << l;
  }
  EXPECT_EQ(log.find("forged"), std::string::npos) << log;

  struct stat st {};
  ASSERT_EQ(::stat(p.File("app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace tidewell
