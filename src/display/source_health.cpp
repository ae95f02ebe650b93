/*
 * Tracks for each data source whether it is failing, fed by the outcomes of real requests and of
 * probes. Both reach one locked transition, which opens a failure on a transient fault and ends it
 * on any other outcome; a change wakes the waiting threads and then calls the change callback. A
 * prober can block until a source fails or a request runs slow, and pause between tries until some
 * source returns. The failures still open can be listed and worded as a notice for the page.
 */
#include "display/source_health.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "common/local_time.h"

namespace tidewell {

namespace {

// The enum's value is the index into both the word table and `states_`, so its values must run
// from 0 without gaps.
size_t IndexOf(DataSource source) { return static_cast<size_t>(source); }

// Each source's name as the staff read it and its key in the answers, in the enum's order.
struct SourceWords {
  std::string_view name;
  std::string_view key;
};
constexpr SourceWords kSourceWords[] = {
    {"计费数据库", "billing"},
    {"会员数据库", "members"},
    {"后台系统", "backoffice"},
};
// Checks the count only; a reordered enum would still compile and give sources each other's names.
static_assert(std::size(kSourceWords) == std::size(kDataSources));

}  // namespace

std::string_view SourceName(DataSource source) { return kSourceWords[IndexOf(source)].name; }

std::string_view SourceKey(DataSource source) { return kSourceWords[IndexOf(source)].key; }

SourceHealth::SourceHealth(std::shared_ptr<Clock> clock, std::shared_ptr<Logger> logger)
    : clock_(std::move(clock)), logger_(std::move(logger)) {}

// Clears the current failure but leaves the counters and the requests in flight, which outlast it.
void SourceHealth::Mend(State& s) {
  s.failing = false;
  s.probe_failed = false;
  s.since = {};
  s.last.reset();
  s.last_request.reset();
}

// Returns true when listeners have something new to show: a failure began, its message changed, or
// it ended. Only the beginning and the end are logged, so repeated failures don't fill the log.
bool SourceHealth::NoteLocked(DataSource source, const Error* failure, bool by_probe) {
  State& s = states_[IndexOf(source)];
  // An error of any other kind counts like a success here: it ends an open failure.
  const bool fault = failure && IsTransientFault(failure->kind);
  if (!fault) {
    if (!s.failing) return false;
    // A return is counted only when a probe succeeds after a probe had failed; a request's success
    // mends the source without counting.
    if (by_probe && s.probe_failed) {
      ++s.returns;
      ++all_returns_;
    }
    Mend(s);
    logger_->Info(fmt::format("✅ {}已恢复连接", SourceName(source)));
    return true;
  }
  const bool began = !s.failing;
  const bool new_cause = !s.last || s.last->Message() != failure->Message();
  if (began) {
    s.failing = true;
    s.since = clock_->WallNow();
    logger_->LogError(fmt::format("⚠️ {}无法连接，正在重试:", SourceName(source)), *failure);
  }
  if (by_probe) s.probe_failed = true;
  else s.last_request = *failure;
  s.last = *failure;
  return began || new_cause;
}

void SourceHealth::Note(DataSource source, const Error* failure) {
  bool changed = false;
  {
    MutexLock lock(lock_);
    changed = NoteLocked(source, failure, false);
  }
  if (changed) changed_.NotifyAll();
  // Called after the lock is released, so the callback can query this object without deadlocking.
  if (changed && on_change_) on_change_();
}

void SourceHealth::NoteProbe(DataSource source, const Result<>& result) {
  bool changed = false;
  {
    MutexLock lock(lock_);
    ++states_[IndexOf(source)].probes;
    changed = NoteLocked(source, result ? nullptr : &result.error(), true);
  }
  if (changed) changed_.NotifyAll();
  if (changed && on_change_) on_change_();
}

SourceHealth::RequestStart SourceHealth::BeginRequest(DataSource source) {
  RequestStart start;
  {
    MutexLock lock(lock_);
    State& s = states_[IndexOf(source)];
    // Remembers the return count at the start, so that `EndRequest` can tell whether the source
    // came back meanwhile.
    start = RequestStart{++next_request_, s.returns};
    s.in_flight.emplace(start.id, std::chrono::steady_clock::now());
  }
  // A prober waiting for its source to fail now waits for this request to turn slow.
  changed_.NotifyAll();
  return start;
}

void SourceHealth::EndRequest(DataSource source, const RequestStart& start, const Error* failure) {
  bool changed = false;
  {
    MutexLock lock(lock_);
    State& s = states_[IndexOf(source)];
    s.in_flight.erase(start.id);
    // A request begun at count 2 that fails once the count is 3 met the outage already over, so
    // its failure must not reopen it. A late success is still noted.
    const bool stale = failure && s.returns > start.returns;
    if (!stale) changed = NoteLocked(source, failure, false);
  }
  if (changed) changed_.NotifyAll();
  if (changed && on_change_) on_change_();
}

bool SourceHealth::Failing(DataSource source) const {
  MutexLock lock(lock_);
  return states_[IndexOf(source)].failing;
}

bool SourceHealth::AwaitsReturn(DataSource source) const {
  MutexLock lock(lock_);
  const State& s = states_[IndexOf(source)];
  return s.failing && s.probe_failed;
}

std::optional<Error> SourceHealth::LastFailure(DataSource source) const {
  MutexLock lock(lock_);
  return states_[IndexOf(source)].last;
}

std::optional<Error> SourceHealth::LastRequestFailure(DataSource source) const {
  MutexLock lock(lock_);
  return states_[IndexOf(source)].last_request;
}

uint64_t SourceHealth::Returns(DataSource source) const {
  MutexLock lock(lock_);
  return states_[IndexOf(source)].returns;
}

uint64_t SourceHealth::ProbeCount(DataSource source) const {
  MutexLock lock(lock_);
  return states_[IndexOf(source)].probes;
}

std::vector<SourceFailure> SourceHealth::Failures() const {
  MutexLock lock(lock_);
  std::vector<SourceFailure> failures;
  for (DataSource source : kDataSources) {
    const State& s = states_[IndexOf(source)];
    if (!s.failing || !s.last) continue;
    failures.push_back(SourceFailure{source, s.since, s.last->Message(), s.last->kind == ErrorKind::kTimedOut});
  }
  return failures;
}

// Returns true once the source is failing or its oldest request has run for `slow`, false once
// closed. With nothing in flight it sleeps until notified.
bool SourceHealth::WaitUntilSuspect(DataSource source, std::chrono::milliseconds slow) {
  MutexLock lock(lock_);
  const State& s = states_[IndexOf(source)];
  for (;;) {
    if (closed_) return false;
    if (s.failing) return true;
    if (s.in_flight.empty()) {
      changed_.Wait(lock_);
      continue;
    }
    auto oldest = std::chrono::steady_clock::time_point::max();
    for (const auto& [id, began] : s.in_flight) oldest = std::min(oldest, began);
    if (std::chrono::steady_clock::now() - oldest >= slow) return true;
    // With `slow` at 3 s and the oldest request 1 s old, this waits 2 s more; the loop then looks
    // again, as that request may have ended.
    changed_.WaitUntil(lock_, oldest + slow);
  }
}

bool SourceHealth::Rest(std::chrono::milliseconds pause) {
  MutexLock lock(lock_);
  const uint64_t returns = all_returns_;
  // Compares with the count taken on entry, so a return of whichever source cuts the pause short,
  // while other notifications don't.
  changed_.WaitFor(lock_, pause, [&]() REQUIRES(lock_) { return closed_ || all_returns_ != returns; });
  return !closed_;
}

void SourceHealth::Close() {
  {
    MutexLock lock(lock_);
    closed_ = true;
  }
  changed_.NotifyAll();
}

// Joins one clause per failure with "；"; the result is empty when there are none.
std::string HealthNotice(const std::vector<SourceFailure>& failures,
                         const std::function<std::string(std::chrono::system_clock::time_point)>& local_time) {
  std::string notice;
  for (const SourceFailure& f : failures) {
    if (!notice.empty()) notice += "；";
    notice += fmt::format("{}{}（自 {} 起），正在重试…", SourceName(f.source), f.silent ? "无响应" : "无法连接",
                          local_time(f.since));
  }
  return notice;
}

std::string LocalHourMinute(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(t));
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

}  // namespace tidewell
