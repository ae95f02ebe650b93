#include "shell/startup.h"

#include <cstdlib>

void writeStartupLog(Logger* logger, const std::string& listenAddr, bool setupMode) {
  if (!logger) return;
  const std::string url = "http://127.0.0.1" + listenAddr;
  if (setupMode) {
    logger->Info("⚙️ 首次运行，内置窗口将打开配置向导:", url);
  } else {
    logger->Info("🚀 Tidewell启动成功！内置窗口:", url);
    logger->Info("🔄 正在监控刷卡记录...");
  }
  logger->Info("Web 服务监听:", listenAddr);
  const char* browser = std::getenv("TIDEWELL_BROWSER");
  if (browser != nullptr && *browser != '\0') logger->Info("已启用 TIDEWELL_BROWSER=1，使用外部浏览器");
}
