/*
 * Reads JSON text in two passes: a SAX pass that only counts nesting, then the real parse, which
 * runs only if the count stayed within the limit. Both passes report failure as an Error,
 * kTooLarge for depth and kInvalidInput for syntax. FindMember then looks keys up in the parsed
 * object.
 */
#include "common/json_limits.h"

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace {

using Json = nlohmann::json;

// Counts open containers while the parser reads the text; builds nothing.
class DepthCounter : public nlohmann::json_sax<Json> {
 public:
  explicit DepthCounter(size_t max_depth) : max_depth_(max_depth) {}

  bool TooDeep() const { return too_deep_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  // A syntax error ends the count; the real parse reports it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Open() {
    // The bracket is counted before the test: with a limit of 2, "[[" passes and a third "[" stops
    // the parse.
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;  // stops the parser here, before it reads any further
  }
  bool Close() {
    --depth_;
    return true;
  }

  const size_t max_depth_;
  size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<> CheckJsonDepth(std::string_view text, size_t max_depth) {
  DepthCounter counter(max_depth);
  // Not strict: the first value is all that is judged, as the non-strict readers read it.
  Json::sax_parse(text.begin(), text.end(), &counter, Json::input_format_t::json, /*strict=*/false);
  // sax_parse returns false for a syntax error as well as for excess depth, so the flag decides
  // here, not the return value.
  if (counter.TooDeep()) return std::unexpected(MakeError("嵌套超过 " + std::to_string(max_depth) + " 层", ErrorKind::kTooLarge));
  return {};
}

Result<Json> ParseOutsideJson(std::string_view text, AfterFirstValue rest) {
  TRY(CheckJsonDepth(text));
  try {
    if (rest == AfterFirstValue::kRefused) return Json::parse(text.begin(), text.end());
    // Json::parse would throw on trailing text; the stream operator stops after the first value,
    // so "{} x" yields {}.
    std::istringstream in{std::string(text)};
    Json first;
    in >> first;
    return first;
  } catch (const Json::exception& e) {
    return std::unexpected(MakeError(ExcerptForMessage(e.what()), ErrorKind::kInvalidInput));
  }
}

const Json* FindMember(const Json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  const Json* found = nullptr;
  // No break, so a later match replaces an earlier one: looking for "id" among "ID" and "Id" gives
  // "Id", which sorts last.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualsIgnoringAsciiCase(it.key(), key)) found = &it.value();
  return found;
}
