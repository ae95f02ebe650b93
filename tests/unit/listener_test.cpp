#include "shell/listener.h"

#include <gtest/gtest.h>

TEST(IsLoopbackHost, AcceptsOnlyLoopbackNamesWithOrWithoutAPort) {
  for (const char* ok : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:9090", "[::1]", "[::1]:8080"})
    EXPECT_TRUE(IsLoopbackHost(ok)) << ok;
  for (const char* bad : {"", "evil.example", "evil.example:8080", "localhost.evil.example", "127.0.0.1.nip.io",
                          "127.0.0.2", "::1", "[::1", "[::1]x", "[::2]:8080", "localhost:", "localhost:80a",
                          "127.0.0.1:123456", "192.168.1.5:8080"})
    EXPECT_FALSE(IsLoopbackHost(bad)) << bad;
}
