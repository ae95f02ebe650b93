/*
 * Checks, parses and reads JSON from outside. ParseOutsideJson first sends the text through a
 * counting pass, and only a text within the depth limit is built into a tree. The ReadJsonValue
 * overloads then take single values out of that tree. A value of the wrong kind becomes a
 * JsonMismatch, whose path PrefixJsonPath extends one segment at a time from the inside out.
 */
#include "common/json_reader.h"

#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tidewell {

namespace {

using Json = nlohmann::json;

// Counts open containers while the parser reads the text; builds nothing.
class DepthCounter : public JsonPass {
 public:
  explicit DepthCounter(size_t max_depth) : max_depth_(max_depth) {}

  bool TooDeep() const { return too_deep_; }

  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  // A syntax error ends the count (JsonPass); the real parse reports it.

 private:
  bool Open() {
    // With a limit of 2, "[[[" fails at the third bracket, while "[[],[]]" passes because Close
    // gives each level back.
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
  // The parser's own result cannot be used here: it is false for a syntax error too, and only the
  // counter tells the two apart.
  if (counter.TooDeep())
    return std::unexpected(MakeError("嵌套超过 " + std::to_string(max_depth) + " 层", ErrorKind::kTooLarge));
  return {};
}

Result<Json> ParseOutsideJson(std::string_view text, AfterFirstValue rest) {
  TRY(CheckJsonDepth(text));
  try {
    if (rest == AfterFirstValue::kRefused) return Json::parse(text.begin(), text.end());
    // Extraction from a stream stops after one value, where Json::parse would reject trailing
    // text.
    std::istringstream in{std::string(text)};
    Json first;
    in >> first;
    return first;
  } catch (const Json::exception& e) {
    return std::unexpected(MakeError(ExcerptForMessage(e.what()), ErrorKind::kInvalidInput));
  }
}

Json::const_iterator json_reader_detail::FindMemberEntry(const Json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return exact;
  auto found = object.end();
  // Runs to the end without a break so that the last match wins: for "id", an object with "ID" and
  // "Id" yields "Id". The keys exist only if `object` is a JSON object.
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualsIgnoringAsciiCase(it.key(), key)) found = it;
  return found;
}

const Json* FindMember(const Json& object, std::string_view key) {
  auto it = json_reader_detail::FindMemberEntry(object, key);
  // The pointer leads into `object` and is good only as long as that value lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

JsonStatus JsonMismatched(const Json& value, JsonKind wanted) {
  JsonMismatch m;
  m.type = value.type_name();
  if (value.is_number()) m.number = value.dump();
  m.wanted = wanted;
  return std::unexpected(std::move(m));
}

void PrefixJsonPath(JsonMismatch& m, std::string_view segment) {
  // An index follows its key without a dot: "[2].sessions" under "hourly" becomes
  // "hourly[2].sessions".
  if (m.path.empty() || m.path.front() == '[') {
    m.path.insert(0, segment);
  } else {
    m.path.insert(0, std::string(segment) + ".");
  }
}

JsonStatus ReadJsonValue(const Json& value, int64_t& out) {
  // Asked first because is_number_integer is true for unsigned values too; 9223372036854775808
  // would pass there and come out negative.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return JsonMismatched(value, JsonKind::kInteger);
    out = static_cast<int64_t>(u);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
    return {};
  }
  return JsonMismatched(value, JsonKind::kInteger);
}

JsonStatus ReadJsonValue(const Json& value, std::string& out) {
  if (!value.is_string()) return JsonMismatched(value, JsonKind::kString);
  out = value.get_ref<const std::string&>();
  return {};
}

JsonStatus ReadJsonValue(const Json& value, bool& out) {
  if (!value.is_boolean()) return JsonMismatched(value, JsonKind::kBoolean);
  out = value.get<bool>();
  return {};
}

}  // namespace tidewell
