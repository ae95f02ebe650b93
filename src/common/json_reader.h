#pragma once
// The one reader of JSON from outside: the back office's replies and the setup page's posts.
//
// Limits first: a document's nesting is checked before anything builds, copies or walks it.
// Copying a parsed value and writing one out both follow its nesting, so a document nested
// tens of thousands deep would exhaust the stack; a tree of that many containers would also
// cost far more memory than its text. (Its size is limited where it is received.)
//
// Then records are filled from tables of fields, one table per record (its JSON key and how
// to read the value), by one generic reader, so the rules hold for every field alike: a key
// fills the field of the same name, else one that differs only in the case of ASCII letters;
// absent and null leave a field empty; integers are whole JSON numbers in the int64 range
// (12.0 and 1e3 are not), texts only strings, booleans only true and false, lists only
// arrays, records only objects. One value of the wrong kind fails the whole document.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/text.h"

namespace tidewell {

inline constexpr size_t kMaxJsonDepth = 256;

// Refuses a first JSON value in `text` whose arrays and objects nest deeper than `max_depth`
// ("[]" is depth 1). Only the depth is judged here: text that is not JSON passes, so that the
// parse that follows reports it in its own words. Anything after the first value is not read.
Result<> CheckJsonDepth(std::string_view text, size_t max_depth = kMaxJsonDepth);

// A pass of the parser over a text that builds nothing: every event is taken and a syntax
// error ends the pass. A reader that watches some events overrides those.
class JsonPass : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// What may follow the first JSON value of a text.
enum class AfterFirstValue {
  kRefused,  // the back office's replies: one value and nothing else
  kIgnored,  // the setup posts: the first value is read, the rest is not looked at
};

// The one way JSON from outside is parsed: the depth checked first, then the parse; a parser
// error comes back in the parser's words, cut short (it quotes the text it stopped at).
Result<nlohmann::json> ParseOutsideJson(std::string_view text, AfterFirstValue rest);

// The member of `object` named `key`: the exact name if present, else the last one (in key
// order) that differs only in the case of ASCII letters; null when there is none.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

// ---- a value of the wrong kind ----

enum class JsonKind { kInteger, kString, kBoolean, kObject, kArray };

struct JsonMismatch {
  std::string path;    // where, with the document's keys: "data.usage_stats.hourly[2].sessions"
  std::string field;   // the innermost field's key as its table names it; empty at the top
  std::string type;    // what was found: "number", "string", "boolean", "object", "array", "null"
  std::string number;  // a number's text ("12.0"), else empty
  JsonKind wanted = JsonKind::kObject;

  // The type with a number's text: "number 12.0", "string".
  std::string Found() const { return number.empty() ? type : type + " " + number; }
};
using JsonStatus = std::expected<void, JsonMismatch>;

JsonStatus JsonMismatched(const nlohmann::json& value, JsonKind wanted);
// Puts the enclosing key or index in front of a failure's path as the failure travels up.
void PrefixJsonPath(JsonMismatch& m, std::string_view segment);

// ---- the tables ----

// Specialised once per record: `static constexpr std::array fields`, each element with a
// `key` and a `read` (JsonStatus (*)(const nlohmann::json&, R&)); tables may carry more (the
// reply codec's also write). `member_rule`, where a table sets it, says how case variants of
// a key are read.
template <class R>
struct JsonFields;

template <class R>
concept JsonRecord = requires { JsonFields<R>::fields; };

enum class MemberRule {
  // Every member that names a field is read, in key order; the exact key wins over other
  // spellings, which must still be of the right kind. The first failure in key order is told.
  kEveryMatchRead,
  // The fields in table order, each from the one member FindMember picks; other spellings of
  // its key are not looked at. The first failure in table order is told.
  kChosenMemberRead,
};

template <class R>
constexpr MemberRule MemberRuleOf() {
  if constexpr (requires { JsonFields<R>::member_rule; }) {
    return JsonFields<R>::member_rule;
  } else {
    return MemberRule::kEveryMatchRead;
  }
}

// A field given by its member pointer.
template <class P>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};
template <auto M>
using RecordOf = typename MemberPointer<decltype(M)>::Record;
template <auto M>
using FieldTypeOf = typename MemberPointer<decltype(M)>::Type;

// ---- reading one value; `value` is never null here ----
// A value of another type is read by an overload of ReadJsonValue of its own, declared in
// namespace tidewell before the tables that use it (the reply codec's AnyValue).

// Whole numbers only: 12.0 and 1e3 are floats to the parser and fail here; above the int64
// range the parser gives an unsigned or a float, which fail too.
JsonStatus ReadJsonValue(const nlohmann::json& value, int64_t& out);
JsonStatus ReadJsonValue(const nlohmann::json& value, std::string& out);
JsonStatus ReadJsonValue(const nlohmann::json& value, bool& out);
template <JsonRecord R>
JsonStatus ReadJsonValue(const nlohmann::json& value, R& out);
// A list that remembers whether the document had it at all.
template <JsonRecord T>
JsonStatus ReadJsonValue(const nlohmann::json& value, std::optional<std::vector<T>>& out);

// The `read` of a field: null leaves it empty, like an absent key; a value of the wrong kind
// leaves it as it was.
template <auto M>
JsonStatus ReadJsonField(const nlohmann::json& value, RecordOf<M>& record) {
  using T = FieldTypeOf<M>;
  if (value.is_null()) {
    record.*M = T{};
    return {};
  }
  T fresh{};
  if (auto s = ReadJsonValue(value, fresh); !s) return s;
  record.*M = std::move(fresh);
  return {};
}

namespace json_reader_detail {

// The member `key` names, as FindMember picks it; end() when there is none.
nlohmann::json::const_iterator FindMemberEntry(const nlohmann::json& object, std::string_view key);

// A failure at a field: the field's key and the document's key go in front of it.
inline JsonStatus AtField(JsonStatus s, std::string_view field, std::string_view document_key) {
  if (!s) {
    if (s.error().field.empty()) s.error().field = std::string(field);
    PrefixJsonPath(s.error(), document_key);
  }
  return s;
}

template <JsonRecord R>
JsonStatus ReadEveryMatch(const nlohmann::json& object, R& out) {
  constexpr auto& kFields = JsonFields<R>::fields;
  std::array<bool, kFields.size()> filled_by_exact_key{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    size_t index = kFields.size();
    bool exact = false;
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].key == key) {
        index = i;
        exact = true;
        break;
      }
    }
    if (!exact) {
      for (size_t i = 0; i < kFields.size(); ++i) {
        if (EqualsIgnoringAsciiCase(kFields[i].key, key)) {
          index = i;
          break;
        }
      }
    }
    if (index == kFields.size()) continue;  // a key the record does not name
    JsonStatus s;
    if (!exact && filled_by_exact_key[index]) {
      // The exact key wins; this value must still be of the right kind.
      R scratch{};
      s = kFields[index].read(*it, scratch);
    } else {
      s = kFields[index].read(*it, out);
      filled_by_exact_key[index] = filled_by_exact_key[index] || exact;
    }
    if (!s) return AtField(std::move(s), kFields[index].key, key);
  }
  return {};
}

template <JsonRecord R>
JsonStatus ReadChosenMembers(const nlohmann::json& object, R& out) {
  for (const auto& field : JsonFields<R>::fields) {
    auto it = FindMemberEntry(object, field.key);
    if (it == object.end()) continue;
    if (auto s = field.read(*it, out); !s) return AtField(std::move(s), field.key, it.key());
  }
  return {};
}

}  // namespace json_reader_detail

template <JsonRecord R>
JsonStatus ReadJsonValue(const nlohmann::json& value, R& out) {
  if (!value.is_object()) return JsonMismatched(value, JsonKind::kObject);
  if constexpr (MemberRuleOf<R>() == MemberRule::kChosenMemberRead) {
    return json_reader_detail::ReadChosenMembers(value, out);
  } else {
    return json_reader_detail::ReadEveryMatch(value, out);
  }
}

template <JsonRecord T>
JsonStatus ReadJsonValue(const nlohmann::json& value, std::optional<std::vector<T>>& out) {
  if (!value.is_array()) return JsonMismatched(value, JsonKind::kArray);
  std::vector<T> items(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i].is_null()) continue;  // a null entry is an empty record
    if (auto s = ReadJsonValue(value[i], items[i]); !s) {
      PrefixJsonPath(s.error(), "[" + std::to_string(i) + "]");
      return s;
    }
  }
  out = std::move(items);
  return {};
}

// A whole document read into a record: just `null` is an empty record, anything else must be
// an object. A parse error comes back as ParseOutsideJson gives it; a value of the wrong kind
// as `describe` tells it, of kind kInvalidInput.
template <JsonRecord R, class Describe>
Result<R> ReadJsonDocument(std::string_view text, AfterFirstValue rest, Describe describe) {
  const nlohmann::json document = TRY(ParseOutsideJson(text, rest));
  R out{};
  if (document.is_null()) return out;
  if (auto s = ReadJsonValue(document, out); !s) {
    return std::unexpected(MakeError(describe(s.error()), ErrorKind::kInvalidInput));
  }
  return out;
}

}  // namespace tidewell
