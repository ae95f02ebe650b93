// How long listing the waiting card holders takes through our pool, next to the same query
// sent by the mariadb command-line client, against the sandbox server:
//
//   scripts/mariadb-sandbox start build/mariadb-sandbox   (on a free port, which it writes to port there)
//   build/bench/query_bench "$(cat build/mariadb-sandbox/port)"    (or TIDEWELL_TEST_MYSQL_PORT=...)
//
// Our side: the median of single calls. The client's side: batches of the query piped into
// one `mariadb` process; the median batch time, less the median time of the same process with
// nothing to run (start-up, login, exit), divided by the batch size.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logger.h"
#include "sources/mysql_card_reader_service.h"
#include "sources/mysql_pool.h"

// The C library's own variable: declared outside the namespace, as the library defines it.
extern char** environ;

namespace tidewell {

namespace {

// The sandbox's billing account, from scripts/mariadb-sandbox.env (cmake/sandbox-accounts.cmake).
constexpr const char* kUser = TIDEWELL_SANDBOX_BILLING_USER;
constexpr const char* kPassword = TIDEWELL_SANDBOX_BILLING_PASSWORD;
constexpr const char* kSchema = TIDEWELL_SANDBOX_BILLING_SCHEMA;

// The listing's SQL text, as the card reader sends it.
constexpr const char* kPendingSql =
    "\n        SELECT paper_id, real_name, client_name\n        FROM t_sys_online_user \n"
    "        WHERE paper_id IS NOT NULL \n        AND paper_id != '' \n"
    "        AND real_name IS NOT NULL \n        AND real_name != '' \n"
    "        AND (client_name IS NULL OR client_name = '')\n    ";

constexpr int kSeedRows = 20;
constexpr int kCalls = 1000;
constexpr int kBatchSize = 1000;
// Odd, so that MedianOf picks a true middle batch.
constexpr int kBatches = 7;

using Clock = std::chrono::steady_clock;

// Takes a copy, so the caller's samples keep their order. The list must not be empty. For an even
// count it returns the upper of the two middle values: index 500 of 1000.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the process on a failed statement, so callers need no check of their own.
void MustRun(MysqlPool& pool, const std::string& sql, std::vector<SqlParam> params = {}) {
  auto rows = pool.Query(sql, std::move(params));
  if (!rows) {
    std::fprintf(stderr, "query_bench: %s\n", rows.error().Message().c_str());
    std::exit(1);
  }
}

// Wall time of one `mariadb` run reading its statements from `input`.
double TimeClient(const std::string& options, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string defaults = "--defaults-file=" + options;
  char* argv[] = {const_cast<char*>("mariadb"), defaults.data(), const_cast<char*>("--batch"),
                  const_cast<char*>("--skip-column-names"), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "mariadb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "query_bench: the mariadb client failed (is it installed?)\n");
    std::exit(1);
  }
  return MillisSince(start);
}

}  // namespace

}  // namespace tidewell

int main(int argc, char** argv) {
  using namespace tidewell;
  const char* port_text = argc > 1 ? argv[1] : std::getenv("TIDEWELL_TEST_MYSQL_PORT");
  if (!port_text) {
    std::fprintf(stderr, "usage: query_bench PORT   (a server started by scripts/mariadb-sandbox)\n");
    return 2;
  }
  mysql_library_init(0, nullptr, nullptr);
  DatabaseConfig db{"127.0.0.1", std::atoll(port_text), kUser, kPassword, kSchema};

  auto opened = OpenPool(db);
  if (!opened || !(*opened)->Ping()) {
    std::fprintf(stderr, "query_bench: cannot reach the sandbox on port %s\n", port_text);
    return 1;
  }
  std::shared_ptr<MysqlPool> pool = *opened;
  MustRun(*pool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");
  for (int i = 0; i < kSeedRows; ++i) {
    MustRun(*pool, "INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES (?, ?, ?)",
            {fmt::format("BENCH-{:04d}", i), fmt::format("测试用户{}", i),
             i % 2 ? SqlParam(nullptr) : SqlParam(std::string())});
  }

  MysqlCardReaderService reader(pool);
  size_t listed = 0;
  for (int i = 0; i < 100; ++i) (void)reader.GetAllPendingCardRecords();  // warm-up
  std::vector<double> ours;
  for (int i = 0; i < kCalls; ++i) {
    auto start = Clock::now();
    auto records = reader.GetAllPendingCardRecords();
    ours.push_back(MillisSince(start));
    if (!records) {
      std::fprintf(stderr, "query_bench: %s\n", records.error().Message().c_str());
      return 1;
    }
    listed = records->size();
  }

  char tmpl[] = "/tmp/tidewell-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path dir = tmpl;
  std::string options = (dir / "client.cnf").string();
  {
    std::ofstream out(options);
    out << "[client]\nhost=127.0.0.1\nport=" << db.port << "\nuser=" << kUser << "\npassword=" << kPassword
        << "\ndatabase=" << kSchema << "\n";
  }
  ::chmod(options.c_str(), 0600);
  std::string batch = (dir / "batch.sql").string();
  std::string empty = (dir / "empty.sql").string();
  {
    std::ofstream out(batch);
    for (int i = 0; i < kBatchSize; ++i) out << kPendingSql << ";\n";
    std::ofstream none(empty);
  }
  (void)TimeClient(options, batch);  // warm-up
  std::vector<double> batches, startups;
  for (int i = 0; i < kBatches; ++i) {
    batches.push_back(TimeClient(options, batch));
    startups.push_back(TimeClient(options, empty));
  }
  std::filesystem::remove_all(dir);
  MustRun(*pool, "DELETE FROM t_sys_online_user WHERE paper_id LIKE 'BENCH-%'");

  double ours_median = MedianOf(ours);
  double client_per_query = (MedianOf(batches) - MedianOf(startups)) / kBatchSize;
  std::printf("GetAllPendingCardRecords, %zu rows listed: median %.4f ms over %d calls\n", listed, ours_median, kCalls);
  std::printf(
      "mariadb client, same query in batches of %d: %.4f ms per query "
      "(median of %d batches, start-up %.1f ms subtracted)\n",
      kBatchSize, client_per_query, kBatches, MedianOf(startups));
  std::printf("ratio: %.2fx (goal: within 1.5x)\n", ours_median / client_per_query);
  return 0;
}
