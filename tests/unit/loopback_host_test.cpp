#include "common/loopback_host.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(LoopbackHostTest, TellsHostsThatStayOnThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace tidewell
