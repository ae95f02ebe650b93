// Tidewell: the startup sequence. Logger, configuration, routes, the application object in
// normal mode, the startup lines, the listener, then the window on the main thread.

#include <mariadb/mysql.h>
#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "desktop/embedded_ui.h"
#include "shell/app_context.h"
#include "shell/app_routes.h"
#include "http/listener.h"
#include "shell/process_start.h"
#include "shell/startup.h"

int main() {
  using namespace tidewell;

  PrepareProcess();
  // Client libraries set up their global state once, before any thread exists.
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Lives as long as the process: the listener, the monitor and the window use it until exit.
  static AppContext ctx;
  ctx.app_logger = Logger::NewLogger("app.log");
  ctx.app_logger->SetLevel(LogLevel::kInfo);
  ReportEarlierCrash(*ctx.app_logger);

  if (auto loaded = LoadStartupConfig(ctx); !loaded) FatalStop("加载配置失败:", loaded.error().Message());

  RegisterRoutes(ctx);

  const ConfigSnapshot snapshot = ctx.ReadConfig();
  const std::string port = snapshot.config->GetServerPort();
  const std::string listen_addr = ":" + port;

  if (!snapshot.needs_setup) {
    if (auto app = InitWebApp(ctx); !app) FatalStop("启动失败:", app.error().Message());
    StartMonitoringOnce(ctx);
  }

  WriteStartupLog(ctx.app_logger.get(), listen_addr, snapshot.needs_setup);
  StartListenerTask(port, ctx.routes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RunEmbeddedUi(listen_addr, UiSettings{ctx.app_logger, snapshot.config->ui.window_width,
                                        snapshot.config->ui.window_height, ctx.deployment.webview2_bootstrapper_url});
  return 0;
}
