/*
 * Lists host texts that IsLoopbackHost must accept, such as 127.x.x.x addresses, localhost in
 * mixed case with a trailing dot, and several spellings of ::1, along with near misses it must
 * refuse.
 */
#include "common/loopback_host.h"

#include <gtest/gtest.h>

#include "support/text_case.h"

namespace tidewell {
namespace {

TEST(LoopbackHostTest, TellsHostsThatStayOnThisMachine) {
  // Refusing 127.1 and 0177.0.0.1 keeps out the short and octal forms that some resolvers read as
  // 127.0.0.1.
  const TextCheck cases[] = {
      {"127.0.0.1", true},
      {"127.3.2.1", true},
      {"localhost", true},
      {"LocalHost.", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0000::0001", true},
      // Names and addresses that leave the machine, or only resolve to it.
      {"", false},
      {"128.0.0.1", false},
      {"10.0.0.127", false},
      {"127.0.0.1.example.com", false},
      {"localhost.example.com", false},
      {"members.sandbox.test", false},
      {"127.1", false},
      {"0177.0.0.1", false},
      {"127.0.0.256", false},
      {"::", false},
      {"1::", false},
      {"::2", false},
      {"1::1", false},
      {"::1::", false},
      {"0:0:0:0:0:0:0:0:1", false},
      {"[::1", false},
  };
  for (const TextCheck& c : cases) EXPECT_EQ(IsLoopbackHost(c.in), c.passes) << c.in;
}

}  // namespace
}  // namespace tidewell
