#include "http/request_target.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tidewell {

TEST(RequestTarget, PathIsDecodedAndQueryCutOff) {
  struct Row {
    const char* target;
    const char* path;
    const char* query;
  };
  const Row rows[] = {
      {"/api/status", "/api/status", ""},
      {"/api/%73tatus?x=1", "/api/status", "x=1"},
      {"/a+b%20c", "/a+b c", ""},  // "+" is a space only in a query
      {"/%E6%B5%8B", "/\xe6\xb5\x8b", ""},
      {"/?", "/", ""},
      {"*", "*", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TargetPath(row.target), row.path) << row.target;
    EXPECT_EQ(TargetQuery(row.target), row.query) << row.target;
  }
}

TEST(RequestTarget, FormFieldsAreDecodedInOrder) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* text;
    Fields fields;
  };
  const Row rows[] = {
      {"direction=next", {{"direction", "next"}}}, {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},       {"a=1&a=1", {{"a", "1"}}},  // a field repeated whole counts once
      {"flag&=x&&b=", {{"b", ""}, {"flag", ""}}},  {"k=a=b", {{"k", "a=b"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},           {"", {}},
  };
  for (const Row& row : rows) {
    std::multimap<std::string, std::string> fields;
    AddFormFields(row.text, fields);
    EXPECT_EQ(Fields(fields.begin(), fields.end()), row.fields) << row.text;
  }
}

}  // namespace tidewell
