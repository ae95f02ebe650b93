#include "shell/start_failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace tidewell {

namespace {

struct ShownBox {
  std::string caption;
  std::string text;
  MessageKind kind;
};

class RecordingServices final : public DesktopServices {
 public:
  void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind) override {
    shown.push_back(ShownBox{caption, text, kind});
  }
  void OpenExternalBrowser(const std::string&) override {}
  void BlockForever() override {}
  std::vector<ShownBox> shown;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(StartFailure, BoxSaysTidewellCannotStartWhyAndWhereToLook) {
  const std::string logged =
      StartFailureText("加载配置失败:解密配置文件失败: 解密失败: 加密数据太短", "C:\\Tidewell\\app.log", true);
  EXPECT_EQ(logged,
            "Tidewell 无法启动。\n\n原因：加载配置失败:解密配置文件失败: 解密失败: 加密数据太短\n\n"
            "详细记录见程序所在文件夹中的日志文件 app.log：\nC:\\Tidewell\\app.log");
  // Without the log the staff are pointed at what keeps it from being written.
  const std::string unlogged =
      StartFailureText("无法创建日志文件:open app.log: Is a directory", "/opt/tw/app.log", false);
  EXPECT_EQ(unlogged,
            "Tidewell 无法启动。\n\n原因：无法创建日志文件:open app.log: Is a directory\n\n"
            "日志文件 app.log 无法写入，请检查程序所在文件夹是否可写：\n/opt/tw/app.log");
}

TEST(StartFailure, ReportLogsOneErrorLineAndShowsAnErrorBoxCaptionedTidewell) {
  TempDir dir;
  auto logger = Logger::NewLogger(dir.File("app.log"));
  logger->SetLevel(LogLevel::kInfo);
  RecordingServices services;
  ReportStartFailure(StartFailureOutlets{logger.get(), &services, dir.File("app.log")},
                     "Web服务器启动失败:", "listen tcp 127.0.0.1:8080: bind: Address already in use");

  EXPECT_TRUE(std::regex_match(
      ReadAll(dir.File("app.log")),
      std::regex(R"(APP: \S+ \S+ logger\.cpp:\d+: ERROR: Web服务器启动失败: listen tcp 127\.0\.0\.1:8080: )"
                 R"(bind: Address already in use\n)")))
      << ReadAll(dir.File("app.log"));
  ASSERT_EQ(services.shown.size(), 1u);
  EXPECT_EQ(services.shown[0].caption, "Tidewell");
  EXPECT_EQ(services.shown[0].kind, MessageKind::kError);
  EXPECT_EQ(services.shown[0].text,
            StartFailureText("Web服务器启动失败:listen tcp 127.0.0.1:8080: bind: Address already in use",
                             dir.File("app.log"), true));
}

TEST(StartFailure, WithoutALogTheBoxSaysTheLogCannotBeWritten) {
  RecordingServices services;
  ReportStartFailure(StartFailureOutlets{nullptr, &services, "/opt/tw/app.log"},
                     "无法创建日志文件:", "open app.log: Permission denied");
  ASSERT_EQ(services.shown.size(), 1u);
  EXPECT_EQ(services.shown[0].text,
            StartFailureText("无法创建日志文件:open app.log: Permission denied", "/opt/tw/app.log", false));
}

TEST(StartFailure, LogPathIsTheWorkingFolders) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(AbsoluteLogPath("app.log"), std::string(cwd) + "/app.log");
  EXPECT_EQ(AbsoluteLogPath("/var/tw/app.log"), "/var/tw/app.log");
}

}  // namespace tidewell
