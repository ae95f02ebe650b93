#pragma once
// The one JSON writer of the local API. Members go out in the order they are written; strings
// escape "<", ">", "&", U+2028 and U+2029 so an answer can never be read as markup, other
// non-ASCII text stays UTF-8 (invalid bytes become U+FFFD); doubles take the shortest form that
// reads back the same, with no ".0" on whole numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tidewell {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& Integer(int64_t value);
  JsonWriter& Number(double value);
  JsonWriter& Boolean(bool value);
  JsonWriter& Null();
  // A value that is already encoded JSON.
  JsonWriter& Raw(std::string_view json);
  // A value decoded from outside, written back the way a generic decoder holds it: objects
  // with their members in ascending key order, every number as a double.
  JsonWriter& Any(const nlohmann::json& value);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  void Scalar(const nlohmann::json& value);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// `"text"` with the escapes above.
void AppendJsonString(std::string& out, std::string_view text);
// Shortest round-trip text of a double ("120", "12.5", "1e+21", "1e-7").
std::string FormatJsonNumber(double value);

}  // namespace tidewell
