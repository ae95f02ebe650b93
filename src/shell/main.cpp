// Tidewell: the startup sequence. Logger, configuration, routes, the application object in
// normal mode, the startup lines, the listener, then the window on the main thread.

#include <mariadb/mysql.h>
#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "desktop/embedded_ui.h"
#include "shell/app_context.h"
#include "shell/app_routes.h"
#include "shell/listener.h"
#include "shell/process_start.h"
#include "shell/startup.h"

int main() {
  PrepareProcess();
  // Client libraries set up their global state once, before any thread exists.
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Lives as long as the process: the listener, the monitor and the window use it until exit.
  static AppContext ctx;
  ctx.appLogger = Logger::NewLogger("app.log");
  ctx.appLogger->SetLevel(LevelInfo);

  if (auto loaded = loadStartupConfig(ctx); !loaded) FatalStop("加载配置失败:", loaded.error().message());

  registerRoutes(ctx);

  const ConfigSnapshot snapshot = ctx.ReadConfig();
  const std::string port = snapshot.config->GetServerPort();
  const std::string listenAddr = ":" + port;

  if (!snapshot.needsSetup) {
    if (auto app = initWebApp(ctx); !app) FatalStop("启动失败:", app.error().message());
    startMonitoringOnce(ctx);
  }

  writeStartupLog(ctx.appLogger.get(), listenAddr, snapshot.needsSetup);
  StartListenerTask(port, ctx.routes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runEmbeddedUI(listenAddr, UiSettings{ctx.appLogger, snapshot.config->UI.WindowWidth, snapshot.config->UI.WindowHeight,
                                       ctx.deployment.webview2BootstrapperURL});
  return 0;
}
