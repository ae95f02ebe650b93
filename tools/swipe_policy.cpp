#include "swipe_policy.h"

#include <set>

#include "demo_cafe.h"

namespace {

std::vector<std::string> allMachines() {
  std::vector<std::string> machines;
  for (const auto& area : DemoCafeAreas())
    for (int i = 1; i <= area.machines; ++i) machines.push_back(MachineName(area, i));
  return machines;
}

template <typename T>
const T& anyOf(const std::vector<T>& from, std::mt19937_64& rng) {
  return from[rng() % from.size()];
}

}  // namespace

SwipeAction NextSwipe(const std::vector<CounterRow>& rows, const std::vector<DemoMember>& members,
                      std::mt19937_64& rng) {
  std::vector<const CounterRow*> waiting, seated;
  std::set<std::string> inUse;
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& row : rows) {
    (row.clientName.empty() ? waiting : seated).push_back(&row);
    if (!row.clientName.empty()) inUse.insert(row.clientName);
    present.emplace(row.paperID, row.realName);
  }
  std::vector<const DemoMember*> absent;
  for (const auto& m : members)
    if (!present.contains({m.ukey, m.username})) absent.push_back(&m);

  auto arrive = [&] { return SwipeAction{SwipeAction::Kind::Arrive, anyOf(absent, rng), 0, {}}; };
  auto leave = [&](const std::vector<const CounterRow*>& from) {
    return SwipeAction{SwipeAction::Kind::Leave, nullptr, anyOf(from, rng)->id, {}};
  };
  auto seatOldest = [&] {
    std::vector<std::string> free;
    for (const auto& m : allMachines())
      if (!inUse.contains(m)) free.push_back(m);
    if (free.empty()) return leave(waiting);
    return SwipeAction{SwipeAction::Kind::Seat, nullptr, waiting.front()->id, anyOf(free, rng)};
  };

  const int roll = static_cast<int>(rng() % 100);
  if (waiting.empty()) {
    if (!absent.empty()) return arrive();
    if (!seated.empty()) return leave(seated);
    return {};
  }
  if (waiting.size() >= kMaxWaiting) return roll < 75 ? seatOldest() : leave(waiting);
  // Few members left outside: seated ones go home to make room for new arrivals.
  if (absent.size() < 3 && !seated.empty() && roll < 50) return leave(seated);

  // With one waiting, arrivals outweigh departures from the counter; with two or three, they
  // balance slightly the other way, so the queue settles around two.
  const int arriveBelow = waiting.size() == 1 ? 45 : 35;
  const int seatBelow = arriveBelow + (waiting.size() == 1 ? 25 : 30);
  const int leaveWaitingBelow = seatBelow + (waiting.size() == 1 ? 5 : 10);
  if (roll < arriveBelow) return absent.empty() ? seatOldest() : arrive();
  if (roll < seatBelow) return seatOldest();
  if (roll < leaveWaitingBelow) return leave(waiting);
  if (!seated.empty()) return leave(seated);
  return absent.empty() ? seatOldest() : arrive();
}
