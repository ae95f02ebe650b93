#include "common/logger.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tidewell {

namespace {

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
  log->Debug("hidden");
  log->Info("登录成功:", "店长");
  log->Error();
  log->Error("查询失败:", MakeError("连接被拒绝"), 42, true);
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
  EXPECT_EQ(position(got[1]), position(got[2]));
  EXPECT_NE(position(got[0]), position(got[1]));
}

TEST(Logger, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->Error("获取用户画像失败:", MakeError("响应: \xff\xfe<"), "\xe4\xb8");
  auto got = Lines(dir.File("app.log"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with(": ERROR: 获取用户画像失败: 响应: \uFFFD\uFFFD< \uFFFD\uFFFD")) << got[0];
}

TEST(Logger, LevelsFilterByKind) {
  TempDir dir;
  auto log = Logger::NewLogger(dir.File("app.log"));
  log->Info("dropped at the initial error level");
  log->SetLevel(LogLevel::kDebug);
  log->Debug("kept");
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
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Info("thread", t, payload);
    });
  for (auto& th : threads) th.join();
  auto got = Lines(dir.File("app.log"));
  ASSERT_EQ(got.size(), 801u);
  EXPECT_TRUE(got[0].ends_with("INFO: first run"));
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_TRUE(std::regex_search(got[i], kHeader)) << i;
    ASSERT_TRUE(got[i].ends_with(" " + payload)) << i;
  }
}

}  // namespace tidewell
