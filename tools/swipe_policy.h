#pragma once
// What the card-swipe simulator does next at the counter: a member reads an identity card (a
// waiting row), a waiting customer sits down (the row gets a machine), or someone leaves (the
// row goes). Chosen so that one to four customers wait most of the time and the one who has
// waited longest is seated first, which is what moves the display on.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "demo_member.h"

namespace tidewell {

// One row of the billing system's online-user table.
struct CounterRow {
  int64_t id = 0;
  std::string paper_id;
  std::string real_name;
  std::string client_name;  // empty while the customer waits at the counter
};

struct SwipeAction {
  enum class Kind { kNothing, kArrive, kSeat, kLeave };
  Kind kind = Kind::kNothing;
  const DemoMember* member = nullptr;  // kArrive: who reads the card
  int64_t row_id = 0;                  // kSeat, kLeave: the row
  std::string machine;                 // kSeat: the machine taken
};

// At most this many wait; above it nobody new arrives.
inline constexpr size_t kMaxWaiting = 4;

// `rows` in the table's order (oldest first). Members already in the table do not arrive again.
SwipeAction NextSwipe(const std::vector<CounterRow>& rows, const std::vector<DemoMember>& members,
                      std::mt19937_64& rng);

}  // namespace tidewell
