// Card-swipe simulator for the demo: plays the billing system at the counter. Every few
// seconds a member reads an identity card (a waiting row in t_sys_online_user), the customer
// who has waited longest sits down (the row gets a machine name), or someone leaves (the row
// goes).
//
//   swipe_sim --port PORT --user USER --database DB --members FILE [--interval SECONDS] [--seed N]
//
// The database password comes from the environment (SWIPE_SIM_DB_PASSWORD). FILE is the member
// list scripts/demo dumps from the member database, so the card holders are members.

#include <mariadb/mysql.h>
#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "demo_member.h"
#include "sources/mysql_pool.h"
#include "swipe_policy.h"

namespace tidewell {

namespace {

constexpr const char* kReadRows = "SELECT id, paper_id, real_name, client_name FROM t_sys_online_user ORDER BY id";
constexpr const char* kArrive = "INSERT INTO t_sys_online_user (paper_id, real_name, client_name) VALUES (?, ?, NULL)";
constexpr const char* kSeat = "UPDATE t_sys_online_user SET client_name = ? WHERE id = ?";
constexpr const char* kLeave = "DELETE FROM t_sys_online_user WHERE id = ?";

struct Options {
  DatabaseConfig db;
  std::string members_path;
  int interval_seconds = 5;
  uint64_t seed = 0;
};

void LogLine(const std::string& text) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  fmt::print("{:02}:{:02}:{:02} {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  std::fflush(stdout);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  o.db.host = "127.0.0.1";
  o.seed = static_cast<uint64_t>(std::time(nullptr));
  if (argc % 2 == 0) return std::nullopt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    auto number = ParseSqlInteger(value);
    if (flag == "--port" && number) o.db.port = *number;
    else if (flag == "--user") o.db.username = value;
    else if (flag == "--database") o.db.database = value;
    else if (flag == "--members") o.members_path = value;
    else if (flag == "--interval" && number && *number > 0) o.interval_seconds = static_cast<int>(*number);
    else if (flag == "--seed" && number) o.seed = static_cast<uint64_t>(*number);
    else return std::nullopt;
  }
  const char* password = std::getenv("SWIPE_SIM_DB_PASSWORD");
  o.db.password = password ? password : "";
  if (o.db.port <= 0 || o.db.username.empty() || o.db.database.empty() || o.members_path.empty()) return std::nullopt;
  return o;
}

Result<std::vector<CounterRow>> ReadRows(MysqlPool& pool) {
  auto rows = TRY(pool.Query(kReadRows));
  std::vector<CounterRow> out;
  while (TRY(rows.Next())) {
    out.push_back(CounterRow{TRY(rows.Int(0)), rows.NullableText(1).value_or(""), rows.NullableText(2).value_or(""),
                             rows.NullableText(3).value_or("")});
  }
  return out;
}

const CounterRow* RowWithId(const std::vector<CounterRow>& rows, int64_t id) {
  for (const auto& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// One step at the counter; the line it logs says what happened.
Result<std::string> Step(MysqlPool& pool, const std::vector<DemoMember>& members, std::mt19937_64& rng) {
  auto rows = TRY(ReadRows(pool));
  SwipeAction action = NextSwipe(rows, members, rng);
  const CounterRow* row = RowWithId(rows, action.row_id);
  size_t waiting = 0;
  for (const auto& r : rows) waiting += r.client_name.empty();
  switch (action.kind) {
    case SwipeAction::Kind::kArrive:
      TRY(pool.Query(kArrive, {action.member->ukey, action.member->username}));
      return fmt::format("card read: {} ({}), {} waiting", action.member->username, action.member->ukey, waiting + 1);
    case SwipeAction::Kind::kSeat:
      TRY(pool.Query(kSeat, {action.machine, action.row_id}));
      return fmt::format("seated: {} at {}, {} waiting", row->real_name, action.machine, waiting - 1);
    case SwipeAction::Kind::kLeave: {
      TRY(pool.Query(kLeave, {action.row_id}));
      const bool was_waiting = row->client_name.empty();
      return fmt::format("left: {}{}, {} waiting", row->real_name,
                         was_waiting ? " (from the counter)" : " (from " + row->client_name + ")",
                         waiting - (was_waiting ? 1 : 0));
    }
    case SwipeAction::Kind::kNothing: break;
  }
  return std::string("nothing to do");
}

}  // namespace

}  // namespace tidewell

int main(int argc, char** argv) {
  using namespace tidewell;
  auto options = ParseOptions(argc, argv);
  if (!options) {
    fmt::print(stderr,
               "usage: SWIPE_SIM_DB_PASSWORD=… {} --port PORT --user USER --database DB --members FILE "
               "[--interval SECONDS] [--seed N]\n",
               argc > 0 ? argv[0] : "swipe_sim");
    return 2;
  }
  auto members = ReadDemoMembers(options->members_path);
  if (!members) {
    fmt::print(stderr, "swipe_sim: {}\n", members.error().Message());
    return 1;
  }
  mysql_library_init(0, nullptr, nullptr);
  {
    auto pool = OpenPool(options->db);
    if (!pool) {
      fmt::print(stderr, "swipe_sim: {}\n", pool.error().Message());
      return 1;
    }
    // Stop signals are taken from the wait between steps, so a step is never cut in half.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

    std::mt19937_64 rng(options->seed);
    LogLine(fmt::format("counter simulator on {}@127.0.0.1:{}/{}, a step every {} s, {} members", options->db.username,
                        options->db.port, options->db.database, options->interval_seconds, members->size()));
    // The first step waits too, so whoever stands at the counter when the demo opens is
    // shown for a while before anything moves.
    for (;;) {
      const timespec wait{options->interval_seconds, 0};
      int got = sigtimedwait(&stop_signals, nullptr, &wait);
      if (got == SIGINT || got == SIGTERM) break;
      auto done = Step(**pool, *members, rng);
      LogLine(done ? *done : "database error: " + done.error().Message());
    }
  }
  mysql_library_end();
  return 0;
}
