// Latency of the steady-state swipe check over HTTP (the shown card holder still waiting: the
// seated and left tests, the list, and the tests again — no back-office fetch), next to the same
// data-source calls made directly, and the server's memory as checks go on.
//
//   scripts/mariadb-sandbox start build/mariadb-sandbox 33306
//   build/bench/check_bench 33306            (or TIDEWELL_TEST_MYSQL_PORT=33306)
//
// The server is this process, or with --server a running Tidewell process on that port (its
// memory read from /proc/PID), configured for store "bench-store" against the same sandbox:
// bench/wine_check_bench.sh runs it so for the Linux program and for tidewell.exe under Wine.
//
//   build/bench/check_bench 33306 --server HTTP-PORT PID

#include <arpa/inet.h>
#include <mariadb/mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "config/deployment.h"
#include "display/web_app.h"
#include "shell/app_context.h"
#include "shell/app_routes.h"
#include "shell/listener.h"
#include "sources/card_reader_service.h"
#include "sources/mysql_pool.h"
#include "sources/usage_monitor_service.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double millisSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

long residentKiB(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void mustRun(MysqlPool& pool, const std::string& sql) {
  if (auto r = pool.Query(sql); !r) {
    std::fprintf(stderr, "check_bench: %s\n", r.error().message().c_str());
    std::exit(1);
  }
}

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// This process as the server: a back office in-process that accepts any login, and the program's
// own routes on a listener, configured for store "bench-store". Returns the listener's port.
int startInProcessServer(AppContext& ctx, const DatabaseConfig& billing, const DatabaseConfig& members) {
  static httplib::Server backoffice;
  backoffice.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "PHPSESSID=bench; Path=/");
    res.set_content(R"({"success":true})", "application/json");
  });
  backoffice.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true,"data":{"user_info":{"id":9001,"username":"基准"}}})", "application/json");
  });
  const int backofficePort = backoffice.bind_to_any_port("127.0.0.1");
  std::thread([] { backoffice.listen_after_bind(); }).detach();

  auto deployment = BuiltinDeployment();
  deployment.memberDatabaseSettings = members;
  deployment.backendBaseURL = fmt::format("http://127.0.0.1:{}/", backofficePort);
  ctx.deployment = deployment;
  ctx.appLogger = Logger::NewLogger("/dev/null");

  auto cfg = std::make_shared<Config>(DefaultConfig(deployment));
  cfg->SetupCompleted = true;
  cfg->Database.External = billing;
  cfg->StoreID = "bench-store";
  cfg->Backend.Auth = {"bench", "bench"};
  ctx.PublishConfig(cfg, false);
  if (auto app = initWebApp(ctx); !app) {
    std::fprintf(stderr, "check_bench: %s\n", app.error().message().c_str());
    std::exit(1);
  }
  registerRoutes(ctx);
  const int port = freePort();
  StartListenerTask(std::to_string(port), ctx.routes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const char* portText = argc > 1 ? argv[1] : std::getenv("TIDEWELL_TEST_MYSQL_PORT");
  const bool external = argc == 5 && std::string(argv[2]) == "--server";
  if (!portText || (argc > 2 && !external)) {
    std::fprintf(stderr,
                 "usage: check_bench DB-PORT [--server HTTP-PORT PID]   (DB-PORT: a server started by "
                 "scripts/mariadb-sandbox)\n");
    return 2;
  }
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int64_t dbPort = std::atoll(portText);
  DatabaseConfig billing{"127.0.0.1", dbPort, "tidewell_billing", "Bill@Sandbox/42", "nbplace2_enc"};
  DatabaseConfig members{"127.0.0.1", dbPort, "tidewell", "Member-Sandbox-7", "members"};

  auto billingPool = OpenPool(billing);
  auto memberPool = OpenPool(members);
  if (!billingPool || !(*billingPool)->Ping() || !memberPool || !(*memberPool)->Ping()) {
    std::fprintf(stderr, "check_bench: cannot reach the sandbox on port %s\n", portText);
    return 1;
  }
  mustRun(**billingPool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");
  mustRun(**billingPool, "INSERT INTO t_sys_online_user (paper_id, real_name) VALUES ('BENCH-0001', '基准')");
  mustRun(**memberPool, "DELETE FROM users WHERE id = 9001");
  mustRun(**memberPool,
          "INSERT INTO users (id, username, ukey, number, `编号`, `余额`, integral) "
          "VALUES (9001, '基准', 'BENCH-0001', '13900000000', 'bench-store', 1.00, 0)");

  static AppContext ctx;
  const int port = external ? std::atoi(argv[3]) : startInProcessServer(ctx, billing, members);
  const std::string serverPid = external ? argv[4] : "self";

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);  // as the page's browser keeps its connection
  auto first = client.Get("/api/check");
  if (!first || first->body.find("\"hasProfile\":true") == std::string::npos) {
    std::fprintf(stderr, "check_bench: the first check did not load the profile: %s\n",
                 first ? first->body.c_str() : "no answer");
    return 1;
  }

  constexpr int kChecks = 1000;
  std::vector<double> checks;
  long rssAfter100 = 0;
  for (int i = 0; i < kChecks; ++i) {
    auto start = BenchClock::now();
    auto r = client.Get("/api/check");
    checks.push_back(millisSince(start));
    if (!r || r->status != 200) return 1;
    if (i == 99) rssAfter100 = residentKiB(serverPid);
  }
  const long rssAfter1000 = residentKiB(serverPid);

  std::vector<double> inProcess;
  if (!external) {
    std::shared_ptr<WebApp> app = ctx.CurrentApp();
    for (int i = 0; i < kChecks; ++i) {
      httplib::Request req;
      httplib::Response res;
      auto start = BenchClock::now();
      app->handleCheck(req, res);
      inProcess.push_back(millisSince(start));
    }
  }

  // The same calls the steady check makes, straight to the data sources.
  auto quiet = Logger::NewLogger("/dev/null");
  CardReaderService reader(*billingPool);
  UsageMonitorService usage(*billingPool, quiet);
  std::vector<double> direct;
  for (int i = 0; i < kChecks; ++i) {
    auto start = BenchClock::now();
    (void)usage.CheckUserJustLoggedIn("BENCH-0001", "基准", {});
    (void)usage.CheckUserJustLoggedOut("BENCH-0001", "基准");
    (void)reader.GetAllPendingCardRecords();
    (void)usage.CheckUserJustLoggedIn("BENCH-0001", "基准", {});
    (void)usage.CheckUserJustLoggedOut("BENCH-0001", "基准");
    direct.push_back(millisSince(start));
  }
  mustRun(**billingPool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");
  mustRun(**memberPool, "DELETE FROM users WHERE id = 9001");

  std::printf("steady /api/check over HTTP: median %.3f ms over %d checks\n", medianOf(checks), kChecks);
  if (!external) std::printf("the same check called in-process: median %.3f ms\n", medianOf(inProcess));
  std::printf("same five billing queries direct: median %.3f ms\n", medianOf(direct));
  std::printf("ratio: %.2fx (goal: within 1.3x)\n", medianOf(checks) / medianOf(direct));
  std::printf("server resident memory: %ld KiB after 100 checks, %ld KiB after %d (growth %ld KiB)\n", rssAfter100,
              rssAfter1000, kChecks, rssAfter1000 - rssAfter100);
  std::fflush(stdout);
  std::_Exit(0);  // the listener threads run until the process ends
}
