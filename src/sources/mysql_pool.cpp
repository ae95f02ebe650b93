#include "sources/mysql_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "sources/idle_socket.h"
#include "sources/mysql_connection.h"

namespace tidewell {

namespace {

// Idle connections kept for reuse; more are made when requests overlap, and those beyond this
// count are closed when handed back.
constexpr size_t kMaxIdle = 4;

class SteadyClock : public PoolClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(CondVar& changed, Mutex& lock, TimePoint until) override REQUIRES(lock) {
    if (until == TimePoint::max()) changed.Wait(lock);
    else changed.WaitUntil(lock, until);
  }
};

}  // namespace

std::shared_ptr<PoolClock> SteadyPoolClock() {
  static const std::shared_ptr<PoolClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

MysqlLease::MysqlLease(std::shared_ptr<MysqlPool> pool, std::unique_ptr<MysqlConnection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

MysqlLease::MysqlLease(MysqlLease&&) noexcept = default;

MysqlLease::~MysqlLease() {
  if (pool_ && conn_) pool_->Release(std::move(conn_));
}

MysqlPool::MysqlPool(Token, DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls)
    : db_(std::move(db)), lifetimes_(std::move(lifetimes)), tls_(std::move(tls)), clock_(*lifetimes_.clock) {}

MysqlPool::~MysqlPool() {
  std::thread keeper;
  {
    MutexLock lock(idle_lock_);
    stopping_ = true;
    keeper.swap(keeper_);
  }
  idle_changed_.NotifyAll();
  if (keeper.joinable()) keeper.join();
}

Result<std::shared_ptr<MysqlPool>> OpenPool(DatabaseConfig db, PoolLifetimes lifetimes, DatabaseTls tls) {
  if (db.port <= 0) db.port = kDefaultDatabasePort;
  if (!lifetimes.clock) lifetimes.clock = SteadyPoolClock();
  return std::make_shared<MysqlPool>(MysqlPool::Token{}, std::move(db), std::move(lifetimes), std::move(tls));
}

Result<MysqlLease> MysqlPool::Acquire() {
  RegisterClientThread();
  for (;;) {
    std::unique_ptr<MysqlConnection> conn;
    {
      MutexLock lock(idle_lock_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());  // the most recently used is the least likely stale
      idle_.pop_back();
    }
    // One that carried nothing for too long may have been forgotten on the way, and one whose
    // socket has something to read was closed by the server: neither gets the query.
    const bool fresh = clock_.Now() - conn->last_used <= lifetimes_.max_idle;
    if (fresh && IdleSocketIsSound(conn->Handle())) return Lent(std::move(conn));
    // Dropped here, closed by its destructor; the next idle one or a new one takes its place.
  }
  auto conn = TRY(ConnectMysql(db_, tls_, clock_.Now()));
  TRY(StartKeeper());
  return Lent(std::move(conn));
}

MysqlLease MysqlPool::Lent(std::unique_ptr<MysqlConnection> conn) {
  {
    MutexLock lock(idle_lock_);
    busy_.insert(conn.get());
  }
  return MysqlLease(shared_from_this(), std::move(conn));
}

void MysqlPool::Release(std::unique_ptr<MysqlConnection> conn) {
  {
    // Before it can be closed: Renew may be cutting its socket short right now.
    MutexLock lock(idle_lock_);
    busy_.erase(conn.get());
  }
  const auto now = clock_.Now();
  if (conn->Broken() || now - conn->opened_at > lifetimes_.max_lifetime) return;  // closed on the way out
  conn->last_used = now;
  {
    MutexLock lock(idle_lock_);
    if (stopping_ || idle_.size() >= kMaxIdle) return;  // closed on the way out, outside the lock
    idle_.push_back(std::move(conn));
  }
  idle_changed_.NotifyAll();
}

Result<> MysqlPool::StartKeeper() {
  MutexLock lock(idle_lock_);
  if (keeper_.joinable()) return {};
  try {
    keeper_ = std::thread([this] { KeepIdleConnectionsAlive(); });
  } catch (const std::system_error& e) {
    return std::unexpected(MakeError(fmt::format("无法启动数据库连接保活线程: {}", e.what())));
  }
  return {};
}

void MysqlPool::KeepIdleConnectionsAlive() {
  RegisterClientThread();
  MutexLock lock(idle_lock_);
  while (!stopping_) {
    const auto now = clock_.Now();
    auto due = idle_.end();
    auto next = PoolClock::TimePoint::max();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      const auto ping_at = (*it)->last_used + lifetimes_.keepalive;
      if (ping_at <= now) {
        due = it;
        break;
      }
      next = std::min(next, ping_at);
    }
    if (due == idle_.end()) {
      clock_.SleepUntil(idle_changed_, idle_lock_, next);
      continue;
    }
    // Taken out while it is pinged, so no query gets it meanwhile; a ping into a connection that
    // was forgotten after all waits out the read time-out here, not in a customer's query.
    std::unique_ptr<MysqlConnection> conn = std::move(*due);
    idle_.erase(due);
    lock.Unlock();
    const bool alive = now - conn->opened_at <= lifetimes_.max_lifetime && IdleSocketIsSound(conn->Handle()) &&
                       mysql_ping(conn->Handle()) == 0;
    if (alive) conn->last_used = clock_.Now();
    else conn.reset();  // closed outside the lock
    lock.Lock();
    if (conn && !stopping_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
    if (conn) {
      lock.Unlock();
      conn.reset();
      lock.Lock();
    }
  }
}

Result<> MysqlPool::Ping() {
  MysqlLease lease = TRY(Acquire());
  // A failed ping never recovers on the same handle.
  if (mysql_ping(lease.Connection().Handle()) != 0) return std::unexpected(lease.Connection().Break());
  return {};
}

Result<> MysqlPool::Probe(std::chrono::milliseconds limit) {
  RegisterClientThread();
  // The client counts its time-outs in whole seconds.
  const auto seconds = static_cast<unsigned int>(std::max<int64_t>(1, (limit.count() + 999) / 1000));
  auto conn = TRY(ConnectMysql(db_, tls_, clock_.Now(), seconds, seconds));
  if (mysql_ping(conn->Handle()) != 0) return std::unexpected(conn->Break());
  return {};
}

void MysqlPool::Renew() {
  // Connections kept from before the failure may have been forgotten on the way without a word:
  // the next customer's query must not wait out one of those, and a query waiting in one now
  // fails at once instead of after its time-out.
  DropIdleConnections();
  MutexLock lock(idle_lock_);
  for (MysqlConnection* conn : busy_) ShutdownSocket(mysql_get_socket(conn->Handle()));
}

void MysqlPool::DropIdleConnections() {
  std::vector<std::unique_ptr<MysqlConnection>> dropped;
  {
    MutexLock lock(idle_lock_);
    dropped.swap(idle_);
  }
  // Closed here, outside the lock.
}

Result<MysqlRows> MysqlPool::Query(std::string_view sql, std::vector<SqlParam> params) {
  MysqlLease lease = TRY(Acquire());
  return MysqlRows::Execute(std::move(lease), sql, std::move(params));
}

}  // namespace tidewell
