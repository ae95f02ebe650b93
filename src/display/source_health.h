#pragma once
// What the program knows of each source the display reads: working, or failing since a time
// with the last cause. Learned from the customers' requests and, while a source fails, from its
// probe (source_prober.h); it decides the words the page shows, whether a waiting customer's
// load is tried, and when it is tried again: at once when a probe finds the source back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "common/mutex.h"
#include "common/clock.h"

namespace tidewell {

enum class DataSource { kBilling, kMembers, kBackoffice };
inline constexpr DataSource kDataSources[] = {DataSource::kBilling, DataSource::kMembers, DataSource::kBackoffice};

// "计费数据库", "会员数据库", "后台系统": how the staff are told which one fails.
std::string_view SourceName(DataSource source);
// "billing", "members", "backoffice": how the page tells them apart.
std::string_view SourceKey(DataSource source);

struct SourceFailure {
  DataSource source = DataSource::kBilling;
  std::chrono::system_clock::time_point since;  // when it began to fail
  std::string cause;                            // the last failure's whole text
  bool silent = false;                          // the last failure was a time-out: no answer at all
};

class SourceHealth {
 public:
  SourceHealth(std::shared_ptr<Clock> clock, std::shared_ptr<Logger> logger);

  // What a request to `source` came to. Only a fault of the way (IsTransientFault) makes it
  // failing; any answer, a definite no included, shows it working.
  void Note(DataSource source, const Error* failure) EXCLUDES(lock_);
  // What a probe came to. A probe that finds a failing source answering, after at least one
  // probe found it failing, is the source's return.
  void NoteProbe(DataSource source, const Result<>& result) EXCLUDES(lock_);

  // A request to `source` is under way (SourceRequest). One that runs longer than a probe period
  // has the source probed beside it, so that a link gone silent is known before the request's own
  // time-out. What it came to is told by EndRequest: the failure of a request that began before
  // the source's last return met the outage that is over and says nothing of the source now.
  struct RequestStart {
    uint64_t id = 0;
    uint64_t returns = 0;  // the source's return count when it began
  };
  RequestStart BeginRequest(DataSource source) EXCLUDES(lock_);
  void EndRequest(DataSource source, const RequestStart& start, const Error* failure) EXCLUDES(lock_);

  bool Failing(DataSource source) const EXCLUDES(lock_);
  // Whether a probe that finds `source` answering now would be its return: it fails, and a
  // probe has found it failing.
  bool AwaitsReturn(DataSource source) const EXCLUDES(lock_);
  // The last failure of a failing source; nothing while it works.
  std::optional<Error> LastFailure(DataSource source) const EXCLUDES(lock_);
  // The last failure of a failing source that a customer's request met (not a probe); nothing
  // while it works or when only probes failed so far.
  std::optional<Error> LastRequestFailure(DataSource source) const EXCLUDES(lock_);
  // How often a probe has found `source` back; an owed load compares it with the count it saw.
  uint64_t Returns(DataSource source) const EXCLUDES(lock_);
  // How many probes of `source` have been noted: whoever waits for the first one (a test, a
  // diagnosis) can tell.
  uint64_t ProbeCount(DataSource source) const EXCLUDES(lock_);
  // The failing sources, in the order of kDataSources.
  std::vector<SourceFailure> Failures() const EXCLUDES(lock_);

  // Called after every change between working and failing and after a new cause, outside the
  // lock. Set before first use.
  void OnChange(std::function<void()> observer) { on_change_ = std::move(observer); }

  // For the probers: waits until `source` fails, or a request to it has been under way for
  // `slow`, or the health is closed (false then).
  bool WaitUntilSuspect(DataSource source, std::chrono::milliseconds slow) EXCLUDES(lock_);
  // Waits `pause`, or less: until any source comes back (the others of the same cloud are
  // likely back too, and a customer waits for all of them), or the health is closed (false then).
  bool Rest(std::chrono::milliseconds pause) EXCLUDES(lock_);
  void Close() EXCLUDES(lock_);

 private:
  struct State {
    bool failing = false;
    bool probe_failed = false;  // since it began to fail
    std::chrono::system_clock::time_point since;
    std::optional<Error> last;
    std::optional<Error> last_request;
    uint64_t returns = 0;
    uint64_t probes = 0;
    std::map<uint64_t, std::chrono::steady_clock::time_point> in_flight;  // by request id
  };
  // Clears the failure, keeping the counts and the requests under way.
  static void Mend(State& s);
  // True when what the page shows changed.
  bool NoteLocked(DataSource source, const Error* failure, bool by_probe) REQUIRES(lock_);

  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<Logger> logger_;
  std::function<void()> on_change_;

  mutable Mutex lock_;
  CondVar changed_;
  State states_[std::size(kDataSources)] GUARDED_BY(lock_);
  uint64_t next_request_ GUARDED_BY(lock_) = 0;
  uint64_t all_returns_ GUARDED_BY(lock_) = 0;  // of every source
  bool closed_ GUARDED_BY(lock_) = false;
};

// One request to a source, told to its health from its start to its end; ended without a
// verdict if Done was never called.
class SourceRequest {
 public:
  SourceRequest(SourceHealth& health, DataSource source)
      : health_(health), source_(source), start_(health.BeginRequest(source)) {}
  ~SourceRequest() {
    if (!done_) health_.EndRequest(source_, start_, nullptr);
  }
  SourceRequest(const SourceRequest&) = delete;
  SourceRequest& operator=(const SourceRequest&) = delete;

  template <typename T>
  void Done(const Result<T>& result) {
    done_ = true;
    health_.EndRequest(source_, start_, result ? nullptr : &result.error());
  }
  // The source's return count when the request began: a load owed after it fails is due once
  // the source has come back since.
  uint64_t ReturnsAtStart() const { return start_.returns; }

 private:
  SourceHealth& health_;
  const DataSource source_;
  const SourceHealth::RequestStart start_;
  bool done_ = false;
};

// The status line's words for the failing sources: "会员数据库无法连接（自 14:02 起），正在重试…",
// several joined by "；"; empty while all work. `local_time` turns a point in time into the local
// "14:02".
std::string HealthNotice(const std::vector<SourceFailure>& failures,
                         const std::function<std::string(std::chrono::system_clock::time_point)>& local_time);
// "14:02" in the machine's time zone.
std::string LocalHourMinute(std::chrono::system_clock::time_point t);

}  // namespace tidewell
