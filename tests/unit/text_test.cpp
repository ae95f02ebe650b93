#include "common/text.h"

#include <gtest/gtest.h>

TEST(TrimSpace, RemovesAsciiAndUnicodeSpacesAtBothEnds) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""}, {"   ", ""}, {" a b ", "a b"}, {"\t\r\nx\n", "x"},
      {"\u3000门店\u3000", "门店"}, {"\u00A0x\u2003", "x"}, {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}
