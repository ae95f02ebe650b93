// Tidewell: the startup sequence. Logger, configuration, routes, the application object in
// normal mode, the startup lines, the listener, then the window on the main thread.

#include <mariadb/mysql.h>
#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "common/route_table.h"
#include "config/shared_config.h"
#include "desktop/embedded_ui.h"
#include "display/app_state.h"
#include "shell/listener.h"
#include "shell/startup.h"

int main() {
  // Client libraries set up their global state once, before any thread exists.
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  appLogger = Logger::NewLogger("app.log");
  appLogger->SetLevel(LevelInfo);

  if (auto loaded = loadStartupConfig(); !loaded) FatalStop("加载配置失败:", loaded.error().message());

  registerRoutes();

  const ConfigSnapshot snapshot = ReadSharedConfig();
  const std::string port = snapshot.config->GetServerPort();
  const std::string listenAddr = ":" + port;

  if (!snapshot.needsSetup) {
    if (auto app = initWebApp(appLogger); !app) FatalStop("启动失败:", app.error().message());
    startMonitoringOnce();
  }

  writeStartupLog(listenAddr, snapshot.needsSetup);
  StartListenerTask(port, DefaultRoutes());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runEmbeddedUI(listenAddr);
  return 0;
}
