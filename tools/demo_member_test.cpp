/*
 * Checks the member list parser on text held in the test: one case for rows it must accept and one
 * for rows it must refuse.
 */
#include "demo_member.h"

#include <gtest/gtest.h>

namespace tidewell {

namespace {

// What `mariadb --batch --skip-column-names` prints: tab-separated, NULL spelled out, tabs,
// line feeds and backslashes inside values escaped.
TEST(DemoMembers, ReadsTheClientsBatchOutput) {
  auto members = ParseDemoMembers(
      "1\t王建国\t110101199003071234\t13800138000\t128.50\t3200\n"
      "2\t李\\t晓\\\\雯\t32010219951212002X\t13912345678\tNULL\tNULL\n"
      "\n");
  ASSERT_TRUE(members.has_value()) << members.error().Message();
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].id, 1);
  EXPECT_EQ((*members)[0].username, "王建国");
  EXPECT_EQ((*members)[0].ukey, "110101199003071234");
  EXPECT_EQ((*members)[0].phone, "13800138000");
  EXPECT_EQ((*members)[0].balance, "128.50");
  EXPECT_EQ((*members)[0].integral, 3200);
  EXPECT_EQ((*members)[1].username, "李\t晓\\雯");
  EXPECT_EQ((*members)[1].balance, "0");
  EXPECT_EQ((*members)[1].integral, 0);
}

TEST(DemoMembers, RefusesMalformedRows) {
  // The first row lacks its sixth column; the second has six, but its id is not a number.
  for (const char* text : {"1\t王建国\t110101199003071234\t13800138000\t128.50\n",
                           "x\t王建国\t110101199003071234\t13800138000\t128.50\t3200\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseDemoMembers(text).has_value());
  }
}

}  // namespace

}  // namespace tidewell
