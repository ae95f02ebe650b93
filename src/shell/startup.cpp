#include "shell/startup.h"

#include <cstdlib>

#include "common/file_io.h"
#include "config/deployment.h"
#include "config/shared_config.h"
#include "display/routes.h"
#include "setup/setup_api.h"

Result<> loadStartupConfig() {
  auto deployment = LoadDeploymentFromDir(DirectoryOf(ConfigBasePath()));
  if (!deployment) return std::unexpected(deployment.error());
  SetDeployment(std::move(*deployment));

  auto loaded = LoadConfigFromExeDir();
  if (!loaded) return std::unexpected(loaded.error());
  PublishConfig(loaded->config, loaded->needsSetup);
  return {};
}

void writeStartupLog(const std::string& listenAddr, bool setupMode) {
  if (!appLogger) return;
  const std::string url = "http://127.0.0.1" + listenAddr;
  if (setupMode) {
    appLogger->Info("⚙️ 首次运行，内置窗口将打开配置向导:", url);
  } else {
    appLogger->Info("🚀 Tidewell启动成功！内置窗口:", url);
    appLogger->Info("🔄 正在监控刷卡记录...");
  }
  appLogger->Info("Web 服务监听:", listenAddr);
  const char* browser = std::getenv("TIDEWELL_BROWSER");
  if (browser != nullptr && *browser != '\0')
    appLogger->Info("已启用 TIDEWELL_BROWSER=1，使用外部浏览器");
}

void registerRoutes() { RegisterAllRoutes(DefaultRoutes(), SetupRouteHandlers()); }
