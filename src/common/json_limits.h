#pragma once
// Limits on JSON that comes from outside, checked before anything builds, copies or walks it.
// Copying a parsed value and writing one out both follow its nesting, so a document nested
// tens of thousands deep would exhaust the stack; a tree of that many containers would also
// cost far more memory than its text.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

inline constexpr size_t kMaxJsonDepth = 256;

// Refuses a first JSON value in `text` whose arrays and objects nest deeper than `max_depth`
// ("[]" is depth 1). Only the depth is judged here: text that is not JSON passes, so that the
// parse that follows reports it in its own words. Anything after the first value is not read.
Result<> CheckJsonDepth(std::string_view text, size_t max_depth = kMaxJsonDepth);

// What may follow the first JSON value of a text.
enum class AfterFirstValue {
  kRefused,  // the back office's replies: one value and nothing else
  kIgnored,  // the setup posts: the first value is read, the rest is not looked at
};

// The one way JSON from outside is read: the depth checked first, then the parse; a parser
// error comes back in the parser's words, cut short (it quotes the text it stopped at).
Result<nlohmann::json> ParseOutsideJson(std::string_view text, AfterFirstValue rest);

// The member of `object` named `key`: the exact name if present, else the last one (in key
// order) that differs only in the case of ASCII letters; null when there is none.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);
