#pragma once
// Limits on JSON that comes from outside, checked before anything builds, copies or walks it.
// Copying a parsed value and writing one out both follow its nesting, so a document nested
// tens of thousands deep would exhaust the stack; a tree of that many containers would also
// cost far more memory than its text.

#include <cstddef>
#include <string_view>

#include "common/error.h"

inline constexpr size_t MaxJsonDepth = 256;

// Refuses a first JSON value in `text` whose arrays and objects nest deeper than `maxDepth`
// ("[]" is depth 1). Only the depth is judged here: text that is not JSON passes, so that the
// parse that follows reports it in its own words. Anything after the first value is not read.
Result<> CheckJsonDepth(std::string_view text, size_t maxDepth = MaxJsonDepth);
