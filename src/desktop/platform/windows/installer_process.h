#pragma once
// Running a downloaded installer: started hidden with the process's own rights, waited for
// with a time limit, killed when it takes too long.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tidewell {

enum class InstallerEnd {
  kExited,    // the installer ended; `failure` tells whether it reported one
  kTimedOut,  // killed after the time limit
};

struct InstallerOutcome {
  InstallerEnd end = InstallerEnd::kExited;
  // Set when the installer ended with a non-zero exit status or could not be waited for.
  std::optional<Error> failure;
};

// Starts `program` with `arguments` and its window hidden, then waits for whichever comes
// first: its end or `limit`. On the time-out the process is killed and given a moment to go
// away, so that its file can be deleted afterwards. The error is the start's failure.
Result<InstallerOutcome> RunInstaller(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                      std::chrono::milliseconds limit);

}  // namespace tidewell
