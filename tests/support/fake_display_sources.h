#pragma once
// The display's data sources as fakes the tests set up and inspect, and a clock they step.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "display/display_sources.h"

namespace tidewell {

struct FakeCards : CardReaderService {
  std::mutex lock;  // the list may be changed while another thread reads it
  std::vector<CardRecord> list;
  std::optional<std::string> failure;
  ErrorKind failure_kind = ErrorKind::kFailed;  // kUnavailable: the database cannot be reached
  std::atomic<int> reads{0};
  Result<std::vector<CardRecord>> GetAllPendingCardRecords() override {
    ++reads;
    std::lock_guard hold(lock);
    if (failure) return std::unexpected(WrapError("查询刷卡记录失败: ", *failure, failure_kind));
    return list;
  }
  void Set(std::vector<CardRecord> holders) {
    std::lock_guard hold(lock);
    list = std::move(holders);
  }
};

struct FakeSeats : UsageMonitorService {
  std::map<std::string, bool> seated, gone;  // by paper ID
  std::deque<Result<bool>> scripted_seated;  // answers that come first, one per call
  int calls = 0;
  Result<bool> SeatedNow(const std::string& paper, const std::string&) override {
    ++calls;
    if (!scripted_seated.empty()) {
      auto r = scripted_seated.front();
      scripted_seated.pop_front();
      return r;
    }
    return seated[paper];
  }
  Result<bool> HasLeft(const std::string& paper, const std::string&) override {
    ++calls;
    return gone[paper];
  }
};

struct FakeMembers : MemberService {
  std::map<std::string, int64_t> ids;  // paper ID → member id
  bool down = false;                   // every lookup fails as a lost connection does
  std::string last_store;
  std::atomic<int> lookups{0};
  Result<Member> FindStoreMember(const std::string& paper, const std::string&, const std::string& store) override {
    ++lookups;
    last_store = store;
    if (down)
      return std::unexpected(
          WrapError("查询会员信息失败: ", "Lost connection to server during query", ErrorKind::kUnavailable));
    auto it = ids.find(paper);
    if (it == ids.end()) {
      Error none = WrapError("未找到会员信息: ", "数据库中没有符合条件的记录");
      none.kind = ErrorKind::kNotFound;
      return std::unexpected(none);
    }
    Member m;
    m.id = it->second;
    return m;
  }
};

struct FakeProfiles : ProfileService {
  std::set<int64_t> failing;  // loads of these members end in a refused login
  // Failures of the way that the next logins or fetches meet, one each, before they work again.
  std::deque<Error> login_faults, fetch_faults;
  std::atomic<int> logins{0};
  std::vector<int64_t> fetched;
  // While set, a fetch of this member waits until Release(), as a back office that takes the
  // request and says nothing would hold it.
  std::optional<int64_t> stall;
  std::mutex gate_lock;
  std::condition_variable gate;
  bool released = false;
  std::atomic<int> stalled_now{0};

  void Release() {
    std::lock_guard lock(gate_lock);
    released = true;
    gate.notify_all();
  }
  Result<> LogIn(const std::string&, const std::string&) override {
    ++logins;
    std::lock_guard lock(gate_lock);
    if (login_faults.empty()) return {};
    Error fault = login_faults.front();
    login_faults.pop_front();
    return std::unexpected(WrapError("认证失败: ", fault));
  }
  // Waits until a fetch is held by `stall`; false when none is within `limit`.
  bool WaitUntilStalled(std::chrono::milliseconds limit) {
    std::unique_lock lock(gate_lock);
    return gate.wait_for(lock, limit, [this] { return stalled_now > 0; });
  }
  Result<ProfileResponse> FetchProfile(int64_t id) override {
    if (stall == id) {
      std::unique_lock lock(gate_lock);
      ++stalled_now;
      gate.notify_all();
      gate.wait(lock, [this] { return released; });
      --stalled_now;
    }
    std::lock_guard lock(gate_lock);
    fetched.push_back(id);
    if (failing.count(id)) return std::unexpected(WrapError("认证失败: ", "登录失败: 密码错误", ErrorKind::kRefused));
    if (!fetch_faults.empty()) {
      Error fault = fetch_faults.front();
      fetch_faults.pop_front();
      return std::unexpected(fault);
    }
    ProfileResponse r;
    r.success = true;
    r.data.analysis_period = id;  // tells the profiles apart
    return r;
  }
  size_t FetchCount() {
    std::lock_guard lock(gate_lock);
    return fetched.size();
  }
};

struct SteppedClock : Clock {
  std::atomic<std::chrono::steady_clock::time_point> mono{
      std::chrono::steady_clock::time_point(std::chrono::hours(1000))};
  std::chrono::steady_clock::time_point MonotonicNow() override { return mono.load(); }
  // Wall time steps with it, from the moment the clock was made.
  const std::chrono::steady_clock::time_point mono_start = mono.load();
  const std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point WallNow() override {
    return wall_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(mono.load() - mono_start);
  }
  void Advance(std::chrono::nanoseconds by) { mono.store(mono.load() + by); }
};

// All four fakes, handed out as the display's sources.
struct FakeDisplaySources {
  std::shared_ptr<FakeCards> cards = std::make_shared<FakeCards>();
  std::shared_ptr<FakeSeats> seats = std::make_shared<FakeSeats>();
  std::shared_ptr<FakeMembers> members = std::make_shared<FakeMembers>();
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>();
  DisplaySources Sources() const { return DisplaySources{cards, members, profiles, seats}; }
};

inline CardRecord Holder(const std::string& paper, const std::string& name) { return {paper, name, ""}; }

}  // namespace tidewell
