#include "shell/startup.h"

#include "desktop/embedded_ui.h"

namespace tidewell {

void WriteStartupLog(Logger* logger, const std::string& listen_addr, bool setup_mode) {
  if (!logger) return;
  const std::string url = "http://127.0.0.1" + listen_addr;
  if (setup_mode) {
    logger->Info("⚙️ 首次运行，内置窗口将打开配置向导:", url);
  } else {
    logger->Info("🚀 Tidewell启动成功！内置窗口:", url);
    logger->Info("🔄 正在监控刷卡记录...");
  }
  logger->Info("Web 服务监听:", listen_addr);
  if (BrowserForced()) logger->Info("已启用 TIDEWELL_BROWSER=1，使用外部浏览器");
}

}  // namespace tidewell
