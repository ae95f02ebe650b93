/*
 * Checks the JSON the program writes, byte for byte: string escapes, number forms, the commas
 * JsonWriter places between chained calls, and whole parsed values passed to Any. Members written
 * through Key keep the order of the calls, while Any writes them sorted.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tidewell {

TEST(JsonWriter, EscapesMarkupSeparatorsAndControlsButKeepsUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"张三", "\"张三\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"q\"\\\n\r\t\x01", R"("q\"\\\n\r\t\u0001")"},
      {std::string("bad\xff"), R"("bad\ufffd")"},
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Exponents start at 1e21 and at 1e-7; 1e20 and 0.000001 are still written out. Digits beyond
// those needed are filled with zeros.
TEST(JsonWriter, NumbersTakeTheShortestFormWithoutTrailingZero) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {120.0, "120"},
      {12.5, "12.5"},
      {0, "0"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1.2345678901234567e19, "12345678901234567000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJsonNumber(c.in), c.out) << c.in;
}

TEST(JsonWriter, NestsContainersWithCommasInWriteOrder) {
  JsonWriter w;
  w.BeginObject()
      .Key("z")
      .Integer(1)
      .Key("a")
      .BeginArray()
      .Boolean(true)
      .Null()
      .String("x")
      .EndArray()
      .Key("m")
      .BeginObject()
      .EndObject()
      .EndObject();
  EXPECT_EQ(w.Text(), R"({"z":1,"a":[true,null,"x"],"m":{}})");
}

TEST(JsonWriter, AnyValueSortsKeysAndWritesNumbersAsDoubles) {
  // The long integer ends in 890 here and in 000 below, because it passes through a double.
  auto v = nlohmann::json::parse(R"({"b":[1,2.0,12345678901234567890],"a":{"y":null,"x":"<"}})");
  JsonWriter w;
  w.Any(v);
  EXPECT_EQ(w.Text(), R"({"a":{"x":"\u003c","y":null},"b":[1,2,12345678901234567000]})");
}

TEST(JsonWriter, AnyValueOfAnyDepthIsWrittenWithoutRecursion) {
  // Far deeper than a recursive writer's stack would take.
  const size_t depth = 300000;
  // The object at the bottom has its members out of order, so sorting is checked there too.
  std::string text = std::string(depth, '[') + R"({"b":1,"a":"x"})" + std::string(depth, ']');
  auto v = nlohmann::json::parse(text);
  JsonWriter w;
  w.Any(v);
  EXPECT_EQ(w.Text(), std::string(depth, '[') + R"({"a":"x","b":1})" + std::string(depth, ']'));
}

}  // namespace tidewell
