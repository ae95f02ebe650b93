// Latency of the steady-state swipe check over HTTP (the shown card holder still waiting: the
// seated and left tests, the list, and the tests again — no back-office fetch), next to the same
// data-source calls made directly, and the server's memory as checks go on.
//
//   scripts/mariadb-sandbox start build/mariadb-sandbox   (on a free port, which it writes to port there)
//   build/bench/check_bench "$(cat build/mariadb-sandbox/port)"    (or TIDEWELL_TEST_MYSQL_PORT=...)
//
// The server is this process, or with --server a running Tidewell process on that port (its
// memory read from /proc/PID), configured for store "bench-store" against the same sandbox:
// bench/wine_check_bench.sh runs it so for the Linux program and for tidewell.exe under Wine.
//
//   build/bench/check_bench DB-PORT --server HTTP-PORT PID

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
#include "http/listener.h"
#include "sources/mysql_card_reader_service.h"
#include "sources/mysql_pool.h"
#include "sources/mysql_usage_monitor_service.h"

namespace tidewell {

namespace {

using BenchClock = std::chrono::steady_clock;

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MillisSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

long ResidentKiB(const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void MustRun(MysqlPool& pool, const std::string& sql) {
  if (auto r = pool.Query(sql); !r) {
    std::fprintf(stderr, "check_bench: %s\n", r.error().Message().c_str());
    std::exit(1);
  }
}

int FreePort() {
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
int StartInProcessServer(AppContext& ctx, const DatabaseConfig& billing, const DatabaseConfig& members) {
  static httplib::Server backoffice;
  backoffice.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "PHPSESSID=bench; Path=/");
    res.set_content(R"({"success":true})", "application/json");
  });
  backoffice.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true,"data":{"user_info":{"id":9001,"username":"基准"}}})", "application/json");
  });
  const int backoffice_port = backoffice.bind_to_any_port("127.0.0.1");
  std::thread([] { backoffice.listen_after_bind(); }).detach();

  auto deployment = BuiltinDeployment();
  deployment.member_database_settings = members;
  deployment.backend_base_url = fmt::format("http://127.0.0.1:{}/", backoffice_port);
  ctx.deployment = deployment;
  ctx.app_logger = Logger::NewLogger("/dev/null");

  auto cfg = std::make_shared<Config>(DefaultConfig(deployment));
  cfg->setup_completed = true;
  cfg->database.external = billing;
  cfg->store_id = "bench-store";
  cfg->backend.auth = {"bench", "bench"};
  ctx.PublishConfig(cfg, false);
  if (auto app = InitWebApp(ctx); !app) {
    std::fprintf(stderr, "check_bench: %s\n", app.error().Message().c_str());
    std::exit(1);
  }
  RegisterRoutes(ctx);
  const int port = FreePort();
  // Served until the benchmark ends; stopped and joined before the context goes.
  static ServingListener serving = StartListenerTask(std::to_string(port), ctx.routes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return port;
}

}  // namespace

}  // namespace tidewell

int main(int argc, char** argv) {
  using namespace tidewell;
  const char* port_text = argc > 1 ? argv[1] : std::getenv("TIDEWELL_TEST_MYSQL_PORT");
  const bool external = argc == 5 && std::string(argv[2]) == "--server";
  if (!port_text || (argc > 2 && !external)) {
    std::fprintf(stderr,
                 "usage: check_bench DB-PORT [--server HTTP-PORT PID]   (DB-PORT: a server started by "
                 "scripts/mariadb-sandbox)\n");
    return 2;
  }
  mysql_library_init(0, nullptr, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int64_t db_port = std::atoll(port_text);
  // The sandbox's accounts, from scripts/mariadb-sandbox.env (cmake/sandbox-accounts.cmake).
  DatabaseConfig billing{"127.0.0.1", db_port, TIDEWELL_SANDBOX_BILLING_USER, TIDEWELL_SANDBOX_BILLING_PASSWORD,
                         TIDEWELL_SANDBOX_BILLING_SCHEMA};
  DatabaseConfig members{"127.0.0.1", db_port, TIDEWELL_SANDBOX_MEMBER_USER, TIDEWELL_SANDBOX_MEMBER_PASSWORD,
                         TIDEWELL_SANDBOX_MEMBER_SCHEMA};

  auto billing_pool = OpenPool(billing);
  auto member_pool = OpenPool(members);
  if (!billing_pool || !(*billing_pool)->Ping() || !member_pool || !(*member_pool)->Ping()) {
    std::fprintf(stderr, "check_bench: cannot reach the sandbox on port %s\n", port_text);
    return 1;
  }
  MustRun(**billing_pool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");
  MustRun(**billing_pool, "INSERT INTO t_sys_online_user (paper_id, real_name) VALUES ('BENCH-0001', '基准')");
  MustRun(**member_pool, "DELETE FROM users WHERE id = 9001");
  MustRun(**member_pool,
          "INSERT INTO users (id, username, ukey, number, `编号`, `余额`, integral) "
          "VALUES (9001, '基准', 'BENCH-0001', '13900000000', 'bench-store', 1.00, 0)");

  static AppContext ctx;
  const int port = external ? std::atoi(argv[3]) : StartInProcessServer(ctx, billing, members);
  const std::string server_pid = external ? argv[4] : "self";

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
  long rss_after100 = 0;
  for (int i = 0; i < kChecks; ++i) {
    auto start = BenchClock::now();
    auto r = client.Get("/api/check");
    checks.push_back(MillisSince(start));
    if (!r || r->status != 200) return 1;
    if (i == 99) rss_after100 = ResidentKiB(server_pid);
  }
  const long rss_after1000 = ResidentKiB(server_pid);

  // The floor of the same client on the same server: a request that reaches the route table
  // and is answered without any data source (a path nobody claims, answered 404).
  std::vector<double> http_floor;
  for (int i = 0; i < kChecks; ++i) {
    auto start = BenchClock::now();
    auto r = client.Get("/bench-floor");
    http_floor.push_back(MillisSince(start));
    if (!r || r->status != 404) return 1;
  }

  std::vector<double> in_process;
  if (!external) {
    std::shared_ptr<WebApp> app = ctx.CurrentApp();
    for (int i = 0; i < kChecks; ++i) {
      auto start = BenchClock::now();
      (void)app->Display().Check();  // the outcome alone is timed here
      in_process.push_back(MillisSince(start));
    }
  }

  // The same calls the steady check makes, straight to the data sources.
  auto quiet = Logger::NewLogger("/dev/null");
  MysqlCardReaderService reader(*billing_pool);
  MysqlUsageMonitorService usage(*billing_pool, quiet);
  std::vector<double> direct;
  for (int i = 0; i < kChecks; ++i) {
    auto start = BenchClock::now();
    (void)usage.SeatedNow("BENCH-0001", "基准");
    (void)usage.HasLeft("BENCH-0001", "基准");
    (void)reader.GetAllPendingCardRecords();
    (void)usage.SeatedNow("BENCH-0001", "基准");
    (void)usage.HasLeft("BENCH-0001", "基准");
    direct.push_back(MillisSince(start));
  }
  MustRun(**billing_pool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");
  MustRun(**member_pool, "DELETE FROM users WHERE id = 9001");

  std::printf("steady /api/check over HTTP: median %.3f ms over %d checks\n", MedianOf(checks), kChecks);
  if (!external) std::printf("the same check called in-process: median %.3f ms\n", MedianOf(in_process));
  std::printf("same five billing queries direct: median %.3f ms\n", MedianOf(direct));
  std::printf("HTTP floor of the same client (a 404): median %.3f ms\n", MedianOf(http_floor));
  std::printf("ratio to the five queries alone: %.2fx\n", MedianOf(checks) / MedianOf(direct));
  std::printf("ratio to the five queries plus the HTTP floor: %.2fx (goal: within 1.3x)\n",
              MedianOf(checks) / (MedianOf(direct) + MedianOf(http_floor)));
  std::printf("server resident memory: %ld KiB after 100 checks, %ld KiB after %d (growth %ld KiB)\n", rss_after100,
              rss_after1000, kChecks, rss_after1000 - rss_after100);
  std::fflush(stdout);
  std::_Exit(0);  // the listener threads run until the process ends
}
