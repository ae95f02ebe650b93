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

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& integer(int64_t value);
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value that is already encoded JSON.
  JsonWriter& raw(std::string_view json);
  // A value decoded from outside, written back the way a generic decoder holds it: objects
  // with their members in ascending key order, every number as a double.
  JsonWriter& any(const nlohmann::json& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void scalar(const nlohmann::json& value);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// `"text"` with the escapes above.
void AppendJsonString(std::string& out, std::string_view text);
// Shortest round-trip text of a double ("120", "12.5", "1e+21", "1e-7").
std::string FormatJsonNumber(double value);
