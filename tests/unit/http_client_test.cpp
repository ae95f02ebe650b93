/*
 * Checks parts of the HTTP client that need no server: the text of a form body, the pair taken
 * from a cookie header, and the building of a request. Each case sets a literal input against a
 * literal result, and bad input shows as an absent value.
 */
#include "sources/http_client.h"

#include <gtest/gtest.h>

namespace tidewell {

TEST(HttpClient, FormEncodingSortsKeysAndEscapesLikeAForm) {
  // The pairs go in as username, password and come out the other way round, because keys are
  // sorted. A blank turns into + and a literal + into %2B, so the two stay distinct.
  EXPECT_EQ(FormEncode({{"username", "a b&c=d"}, {"password", "张三+~._-/"}}),
            "password=%E5%BC%A0%E4%B8%89%2B~._-%2F&username=a+b%26c%3Dd");
  EXPECT_EQ(FormEncode({{"username", ""}, {"password", ""}}), "password=&username=");
  EXPECT_EQ(FormEncode({}), "");
}

// The first = splits, so a=b=c gives the value b=c. An empty value is accepted, an empty name is
// not.
TEST(HttpClient, SetCookieHeadersYieldNameAndValueOrNothing) {
  struct Case {
    const char* header;
    std::optional<HttpCookie> cookie;
  } cases[] = {
      {" PHPSESSID=abc123; Path=/; HttpOnly\r\n", HttpCookie{"PHPSESSID", "abc123"}},
      {"token=\"quoted value\"; Secure", HttpCookie{"token", "\"quoted value\""}},
      {"empty=; Max-Age=0", HttpCookie{"empty", ""}},
      {"a=b=c", HttpCookie{"a", "b=c"}},
      {"no-equals-sign", std::nullopt},
      {"=value", std::nullopt},
      {"bad name=x", std::nullopt},
      {"bad\\value=x\\y", std::nullopt},
      {"ctl=a\x01z", std::nullopt},
      {"utf8=\xE5\xBC\xA0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSetCookie(c.header), c.cookie) << c.header;
}

TEST(HttpClient, MalformedUrlFailsBeforeAnythingIsSent) {
  EXPECT_FALSE(NewHttpRequest("GET", "not a url").has_value());
  EXPECT_FALSE(NewHttpRequest("GET", "http://").has_value());
  auto ok = NewHttpRequest("POST", "http://127.0.0.1:1//api/auth/login.php", "x=1");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->url, "http://127.0.0.1:1//api/auth/login.php");
}

}  // namespace tidewell
