#pragma once
// When a waiting customer whose load met a fault of the way is loaded again: after a spell that
// doubles with each failed try up to a cap, for as long as they wait; never while the source
// that failed is known to fail (its probe stands in for the customer's load); and at once when
// that source's probe finds it back. A definite answer (not a member, a refused login) owes
// nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/source_health.h"

namespace tidewell {

struct RetrySpacing {
  std::chrono::milliseconds first{3000};
  std::chrono::milliseconds max{30000};
};

// The spell after the n-th failed try in a row (n from 1): first, twice that, … up to max.
std::chrono::milliseconds RetryDelay(const RetrySpacing& spacing, size_t failures);

// A load owed to one card holder.
struct OwedLoad {
  std::string card_hash;
  DataSource source = DataSource::kMembers;  // the one whose fault cost the last try
  size_t failures = 0;                       // tries in a row that met a fault of the way
  std::chrono::steady_clock::time_point due;
  uint64_t returns_seen = 0;  // the source's return count when the last try failed
};

// After a try of `card_hash` that failed for a fault of `source`: the load owed next, counting
// on from `previous` when it was owed to the same card holder.
OwedLoad NextOwedLoad(const OwedLoad* previous, const std::string& card_hash, DataSource source,
                      uint64_t source_returns, std::chrono::steady_clock::time_point now, const RetrySpacing& spacing);

// Whether the owed load is due now.
bool OwedLoadDue(const OwedLoad& owed, std::chrono::steady_clock::time_point now, bool source_failing,
                 uint64_t source_returns);

}  // namespace tidewell
