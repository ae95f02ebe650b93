#include "swipe_policy.h"

#include <set>

#include "demo_cafe.h"

namespace tidewell {

namespace {

std::vector<std::string> AllMachines() {
  std::vector<std::string> machines;
  for (const auto& area : DemoCafeAreas())
    for (int i = 1; i <= area.machines; ++i) machines.push_back(MachineName(area, i));
  return machines;
}

// The list must not be empty, since the remainder would divide by zero; the callers below make
// sure of that first.
template <typename T>
const T& AnyOf(const std::vector<T>& from, std::mt19937_64& rng) {
  return from[rng() % from.size()];
}

}  // namespace

SwipeAction NextSwipe(const std::vector<CounterRow>& rows, const std::vector<DemoMember>& members,
                      std::mt19937_64& rng) {
  std::vector<const CounterRow*> waiting, seated;
  std::set<std::string> in_use;
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& row : rows) {
    (row.client_name.empty() ? waiting : seated).push_back(&row);
    if (!row.client_name.empty()) in_use.insert(row.client_name);
    // Number and name together identify a person, so a row matching only one of them leaves the
    // member absent.
    present.emplace(row.paper_id, row.real_name);
  }
  std::vector<const DemoMember*> absent;
  for (const auto& m : members)
    if (!present.contains({m.ukey, m.username})) absent.push_back(&m);

  auto arrive = [&] { return SwipeAction{SwipeAction::Kind::kArrive, AnyOf(absent, rng), 0, {}}; };
  auto leave = [&](const std::vector<const CounterRow*>& from) {
    return SwipeAction{SwipeAction::Kind::kLeave, nullptr, AnyOf(from, rng)->id, {}};
  };
  auto seat_oldest = [&] {
    std::vector<std::string> free;
    for (const auto& m : AllMachines())
      if (!in_use.contains(m)) free.push_back(m);
    // On a full floor the oldest cannot sit, so a random waiting customer leaves instead.
    if (free.empty()) return leave(waiting);
    return SwipeAction{SwipeAction::Kind::kSeat, nullptr, waiting.front()->id, AnyOf(free, rng)};
  };

  const int roll = static_cast<int>(rng() % 100);
  if (waiting.empty()) {
    if (!absent.empty()) return arrive();
    if (!seated.empty()) return leave(seated);
    return {};
  }
  if (waiting.size() >= kMaxWaiting) return roll < 75 ? seat_oldest() : leave(waiting);
  // Few members left outside: seated ones go home to make room for new arrivals.
  if (absent.size() < 3 && !seated.empty() && roll < 50) return leave(seated);

  // With one waiting, arrivals outweigh departures from the counter; with two or three, they
  // balance slightly the other way, so the queue settles around two.
  const int arrive_below = waiting.size() == 1 ? 45 : 35;
  // With one waiting, 0-44 arrives, 45-69 seats, 70-74 leaves the counter and 75-99 leaves a
  // machine; with two or three waiting the bounds are 35, 65 and 75.
  const int seat_below = arrive_below + (waiting.size() == 1 ? 25 : 30);
  const int leave_waiting_below = seat_below + (waiting.size() == 1 ? 5 : 10);
  if (roll < arrive_below) return absent.empty() ? seat_oldest() : arrive();
  if (roll < seat_below) return seat_oldest();
  if (roll < leave_waiting_below) return leave(waiting);
  if (!seated.empty()) return leave(seated);
  return absent.empty() ? seat_oldest() : arrive();
}

}  // namespace tidewell
