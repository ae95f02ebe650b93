/*
 * Works out when a failed load is tried again: NextOwedLoad records a due time from RetryDelay,
 * which OwedLoadDue later tests.
 */
#include "display/load_retry.h"

#include <algorithm>

namespace tidewell {

std::chrono::milliseconds RetryDelay(const RetrySpacing& spacing, size_t failures) {
  std::chrono::milliseconds delay = spacing.first;
  // With 3000 and 30000 ms, five failures give 3000, 6000, 12000, 24000, 48000, cut to 30000;
  // stopping at the cap keeps long runs from overflowing.
  for (size_t i = 1; i < failures && delay < spacing.max; ++i) delay *= 2;
  return std::min(delay, spacing.max);
}

OwedLoad NextOwedLoad(const OwedLoad* previous, const std::string& card_hash, DataSource source,
                      uint64_t source_returns, std::chrono::steady_clock::time_point now, const RetrySpacing& spacing) {
  const size_t failures = previous && previous->card_hash == card_hash ? previous->failures + 1 : 1;
  return OwedLoad{card_hash, source, failures, now + RetryDelay(spacing, failures), source_returns};
}

bool OwedLoadDue(const OwedLoad& owed, std::chrono::steady_clock::time_point now, bool source_failing,
                 uint64_t source_returns) {
  // While the source fails, a customer's load would only wait out its time-outs again.
  if (source_failing) return false;
  // A return counted since the last failed try makes the load due before its time.
  return source_returns > owed.returns_seen || now >= owed.due;
}

}  // namespace tidewell
