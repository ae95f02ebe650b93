// Tidewell: the startup sequence. Logger, the installation's claim (a second start of the same
// folder hands over to the running copy and ends), configuration, routes, the application
// object in normal mode, the listener bound, the startup lines, serving, then the window on
// the main thread. A start that cannot go on stops through StopAtStart.

#include <mariadb/mysql.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/file_io.h"
#include "desktop/embedded_ui.h"
#include "http/listener.h"
#include "shell/app_context.h"
#include "shell/app_routes.h"
#include "shell/process_start.h"
#include "shell/single_instance.h"
#include "shell/start_failure.h"
#include "shell/startup.h"

int main() {
  using namespace tidewell;

  PrepareProcess();
  // Client libraries set up their global state once, before any thread exists.
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Lives as long as the process: the listener, the monitor and the window use it until exit.
  static AppContext ctx;
  // Opened once here to tell the staff why when the log cannot be written; the logger itself
  // would only stop with the line on standard error.
  if (auto log = AppendFile::Open(std::string(kAppLogName)); !log)
    StopAtStart(nullptr, nullptr, kLogOpenFailure, log.error().Message());
  ctx.app_logger = Logger::NewLogger(std::string(kAppLogName));
  ctx.app_logger->SetLevel(LogLevel::kInfo);

  // Claimed before anything of this start (its configuration, its port) could meet the running
  // copy of the folder, and held until the process ends.
  const std::string program_folder = DirectoryOf(ExecutablePath().value_or("tidewell"));
  std::optional<InstallationClaim> claim;
  if (auto claimed = InstallationClaim::Claim(program_folder); !claimed) {
    // Without the claim the start goes on as it would without another copy.
    ctx.app_logger->LogError("无法确认本文件夹的 Tidewell 是否已在运行:", claimed.error().Message());
  } else if (!claimed->Held()) {
    HandOverToRunningCopy(*claimed, program_folder, *ctx.app_logger);
    return 0;
  } else {
    claim.emplace(std::move(*claimed));
  }
  InstallationClaim* held = claim ? &*claim : nullptr;

  ReportEarlierCrash(*ctx.app_logger);

  if (auto loaded = LoadStartupConfig(ctx); !loaded)
    StopAtStart(ctx.app_logger.get(), held, "加载配置失败:", loaded.error().Message());

  RegisterRoutes(ctx);

  const ConfigSnapshot snapshot = ctx.ReadConfig();
  const std::string port = snapshot.config->GetServerPort();
  const std::string listen_addr = ":" + port;

  if (!snapshot.needs_setup) {
    if (auto app = InitWebApp(ctx); !app) StopAtStart(ctx.app_logger.get(), held, "启动失败:", app.error().Message());
    StartMonitoringOnce(ctx);
  }

  // Bound before the startup lines: a port another program holds never shows as listening.
  auto listener = BindListener(port, ctx.routes);
  if (!listener) StopAtStart(ctx.app_logger.get(), held, kListenerFailure, listener.error().Message());
  WriteStartupLog(ctx.app_logger.get(), listen_addr, snapshot.needs_setup);
  // The sockets are bound, so the window's first request waits in their queue until accepted.
  // Served for the life of the program: the end below never drops it.
  const ServingListener serving = std::move(*listener).Serve(ctx.app_logger);
  RunEmbeddedUi(listen_addr, UiSettings{ctx.app_logger, snapshot.config->ui.window_width,
                                        snapshot.config->ui.window_height, ctx.deployment.webview2_bootstrapper_url});
  // The listener, the monitor and the sources' probers still run: the process ends without
  // destroying what they use (the TLS library's state among it, torn down at exit under a
  // handshake in progress), so the end is never a crash.
  std::fflush(nullptr);
  std::_Exit(0);
}
