#include "common/json_limits.h"

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace {

using json = nlohmann::json;

// Counts open containers while the parser reads the text; builds nothing.
class DepthCounter : public nlohmann::json_sax<json> {
 public:
  explicit DepthCounter(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool tooDeep() const { return tooDeep_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // A syntax error ends the count; the real parse reports it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    if (++depth_ <= maxDepth_) return true;
    tooDeep_ = true;
    return false;  // stops the parser here, before it reads any further
  }
  bool close() {
    --depth_;
    return true;
  }

  const size_t maxDepth_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<> CheckJsonDepth(std::string_view text, size_t maxDepth) {
  DepthCounter counter(maxDepth);
  // Not strict: the first value is all that is judged, as the non-strict readers read it.
  json::sax_parse(text.begin(), text.end(), &counter, json::input_format_t::json, /*strict=*/false);
  if (counter.tooDeep()) return std::unexpected(makeError("嵌套超过 " + std::to_string(maxDepth) + " 层"));
  return {};
}

Result<json> ParseOutsideJson(std::string_view text, AfterFirstValue rest) {
  TRY(CheckJsonDepth(text));
  try {
    if (rest == AfterFirstValue::Refused) return json::parse(text.begin(), text.end());
    std::istringstream in{std::string(text)};
    json first;
    in >> first;
    return first;
  } catch (const json::exception& e) {
    return std::unexpected(makeError(ExcerptForMessage(e.what())));
  }
}

const json* FindMember(const json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualsIgnoringAsciiCase(it.key(), key)) found = &it.value();
  return found;
}
