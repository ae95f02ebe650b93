/*
 * Runs a Logger against files in a temporary directory and reads them back line by line. Together
 * the tests pin the line layout, the filtering by level, the escaping that keeps outside text
 * within one line, and the file's mode. They also cover errors that carry two texts, a full one
 * for the page and a shorter one for the log, and check that the log gets the shorter one. The
 * last test writes from several threads to a reopened file and looks for torn or missing lines.
 */
#include "common/logger.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sources/reply_codec.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

// Splits at line feeds and gives no extra entry for the final one, so the size is the number of
// log lines. A file that cannot be opened yields an empty list, which the size checks then catch.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const std::regex kHeader(R"(APP: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger\.cpp:\d+: )");

}  // namespace

TEST(Logger, WritesTheHeaderTagAndOperandsSeparatedByOneBlank) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->SetLevel(LogLevel::kInfo);
  // Below the level just set, so it must leave no trace: the count of four below covers the other
  // four calls.
  log->Debug("hidden");
  log->Info("登录成功:", "店长");
  log->LogError();
  log->LogError("查询失败:", MakeError("连接被拒绝"), 42, true);
  // An empty operand still gets its separators, which is why the expected text has two blanks
  // between a and b.
  log->Info("a", "", "b");
  auto got = Lines(dir.File("app.log"));
  ASSERT_EQ(got.size(), 4u);
  for (const auto& l : got) EXPECT_TRUE(std::regex_search(l, kHeader)) << l;
  EXPECT_TRUE(got[0].ends_with(": INFO: 登录成功: 店长"));
  EXPECT_TRUE(got[1].ends_with(": ERROR:"));
  EXPECT_TRUE(got[2].ends_with(": ERROR: 查询失败: 连接被拒绝 42 true"));
  EXPECT_TRUE(got[3].ends_with(": INFO: a  b"));
  // Every line of one kind carries the same position; the kinds differ.
  auto position = [](const std::string& l) { return l.substr(24, l.find(": ", 24) - 24); };
  // "APP: " takes 5 characters and the timestamp 19, so the position starts at index 24 and runs
  // to the next ": ".
  EXPECT_EQ(position(got[1]), position(got[2]));
  EXPECT_NE(position(got[0]), position(got[1]));
}

TEST(Logger, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->LogError("获取用户画像失败:", MakeError("响应: \xff\xfe<"), "\xe4\xb8");
  auto got = Lines(dir.File("app.log"));
  ASSERT_EQ(got.size(), 1u);
  // Each undecodable byte becomes one U+FFFD: two for \xff\xfe, and two more for the three-byte
  // character cut off after its second byte. The "<" after the bad bytes must survive.
  EXPECT_TRUE(got[0].ends_with(": ERROR: 获取用户画像失败: 响应: \uFFFD\uFFFD< \uFFFD\uFFFD")) << got[0];
}

TEST(EscapeForLogLine, ControlCharactersAndLineBreaksBecomeEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"张三 C:\\Tidewell\\app.log", "张三 C:\\Tidewell\\app.log"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), "\\x00\\x01\\x1b[31m\\x1f\\x7f"},
      {"x\u0085y\u2028z\u2029", "x\\u0085y\\u2028z\\u2029"},
      // Other characters of the same lead bytes stay as they are.
      {"\u00A0\u2026\u20AC", "\u00A0\u2026\u20AC"},
  };
  // The control-character row gives its length, 9, because the text starts with a NUL that would
  // otherwise end it at once.
  for (const auto& c : cases) EXPECT_EQ(EscapeForLogLine(c.in), c.out) << c.in;
}

// Outside text with a line break in it, however it reaches the logger, stays inside its line.
TEST(Logger, NoOperandStartsALineOfItsOwn) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->SetLevel(LogLevel::kDebug);
  // The forged part has a valid header of its own, so matching kHeader cannot expose a split line.
  // The count of three and the ends_with checks do that.
  const std::string forged = "x\r\nAPP: 2027/01/01 00:00:00 logger.cpp:1: INFO: forged\n";
  log->Info("回复:", forged);
  log->LogError("失败:", MakeError(forged));
  log->DebugFormat("用户 {}", forged);
  auto got = Lines(dir.File("app.log"));
  ASSERT_EQ(got.size(), 3u);
  const std::string escaped = "x\\r\\nAPP: 2027/01/01 00:00:00 logger.cpp:1: INFO: forged\\n";
  EXPECT_TRUE(got[0].ends_with(": INFO: 回复: " + escaped)) << got[0];
  EXPECT_TRUE(got[1].ends_with(": ERROR: 失败: " + escaped)) << got[1];
  EXPECT_TRUE(got[2].ends_with(": DEBUG: 用户 " + escaped)) << got[2];
  for (const auto& l : got) EXPECT_TRUE(std::regex_search(l, kHeader)) << l;
}

// A reply that did not decode is quoted in the error's message for the page; the log line has
// where it failed, the status and the length in its place, through every wrap.
TEST(Logger, ErrorsAreLoggedWithoutTheRepliesTheyQuote) {
  struct Case {
    const char* name;
    std::string reply;
    std::string where;  // the log's text of the decoding failure
  } cases[] = {
      {"a syntax error inside a string", "{\"data\":{\"user_info\":{\"phone\":\"13812345678\n\"}}}",
       "[json.exception.parse_error.101] parse error at line 2, column 0: syntax error while parsing value - "
       "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '…'"},
      {"a number where a text belongs", R"({"data":{"user_info":{"phone":13812345678}}})",
       R"(value of "data.user_info.phone" is number, not a string)"},
      {"a number beyond every range", R"({"data":{"user_info":{"id":1e99999}}})",
       "[json.exception.out_of_range.406] number overflow parsing '…'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeProfileResponse(c.reply);
    ASSERT_FALSE(decoded.has_value());
    // LogText names the place and kind of the failure, while the offending value is replaced by an
    // ellipsis or by its type.
    EXPECT_EQ(decoded.error().LogText(), c.where);
    // Takes the page's text and the log's text separately: the first quotes the whole reply, the
    // second has ReplyForLog's summary in its place.
    const Error quoting = WrapQuotingError("解析响应失败: ", decoded.error().Message() + ", 原始响应: " + c.reply,
                                           decoded.error().LogText() + ", 原始响应: " + ReplyForLog(200, c.reply),
                                           ErrorKind::kInvalidInput);
    const Error wrapped = WrapError("获取画像失败: ", quoting);
    // Wrapping must add its prefix to both texts. This checks the page's one, still with the full
    // reply; the log line below checks the other.
    EXPECT_EQ(wrapped.Message(), "获取画像失败: 解析响应失败: " + decoded.error().Message() + ", 原始响应: " + c.reply);

    TempDir dir;
    auto log = Logger::NewLogger(dir.File("app.log"));
    log->LogError("获取用户画像失败:", wrapped);
    auto got = Lines(dir.File("app.log"));
    ASSERT_EQ(got.size(), 1u);
    // The length in the summary is reply.size(), so it counts bytes, not characters.
    EXPECT_TRUE(got[0].ends_with(": ERROR: 获取用户画像失败: 获取画像失败: 解析响应失败: " + EscapeForLogLine(c.where) +
                                 ", 原始响应: 状态码 200, 共 " + std::to_string(c.reply.size()) +
                                 " 字节（内容不记入日志）"))
        << got[0];
    EXPECT_EQ(got[0].find("13812345678"), std::string::npos) << got[0];
  }
}

TEST(Logger, TheFileIsReadableByItsUserAlone) {
  TempDir dir;
  const std::string path = dir.File("app.log");
  // With a umask of 0 nothing is masked off, so the mode checked below comes from the logger
  // itself and not from the environment.
  const mode_t umask_before = ::umask(0);  // the widest mode the program could be started with
  { auto log = Logger::NewLogger(path); }
  ::umask(umask_before);
  EXPECT_EQ(ModeOf(path), 0600u);
  // One an earlier version left readable by everyone is narrowed, and still appended to.
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  {
    auto log = Logger::NewLogger(path);
    log->LogError("after");
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  // The first logger wrote nothing, so one line also means that opening a log adds no text of its
  // own.
  EXPECT_EQ(Lines(path).size(), 1u);
}

TEST(Logger, LevelsFilterByKind) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->Info("dropped at the initial error level");
  log->SetLevel(LogLevel::kDebug);
  log->Debug("kept");
  // Only the line logged after the level was lowered is there; the dropped one is not written
  // later.
  EXPECT_EQ(Lines(dir.File("app.log")).size(), 1u);
}

TEST(Logger, ConcurrentLinesStayWholeAndReopeningAppends) {
  TempDir dir;
  {
    auto log = Logger::NewLogger(dir.File("app.log"));
    log->SetLevel(LogLevel::kInfo);
    log->Info("first run");
  }
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->SetLevel(LogLevel::kInfo);
  // Long enough that a write split among threads would break up the run of x and fail the
  // ends_with check.
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Info("thread", t, payload);
    });
  for (auto& th : threads) th.join();
  auto got = Lines(dir.File("app.log"));
  // One line from the first run plus 4 threads times 200 lines; fewer would mean a lost line or a
  // file truncated on reopening.
  ASSERT_EQ(got.size(), 801u);
  EXPECT_TRUE(got[0].ends_with("INFO: first run"));
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_TRUE(std::regex_search(got[i], kHeader)) << i;
    ASSERT_TRUE(got[i].ends_with(" " + payload)) << i;
  }
}

}  // namespace tidewell
