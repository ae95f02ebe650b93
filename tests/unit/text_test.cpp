#include "common/text.h"

#include <gtest/gtest.h>

#include "support/text_case.h"

namespace tidewell {

TEST(TrimSpace, RemovesAsciiAndUnicodeSpacesAtBothEnds) {
  const TextCase cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\r\nx\n", "x"},
      {"\u3000门店\u3000", "门店"},
      {"\u00A0x\u2003", "x"},
      {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(EscapeHtml, LeavesNoCharacterThatCouldEndAnAttributeOrOpenATag) {
  const TextCase cases[] = {
      {"", ""},
      {"https://backoffice.example/", "https://backoffice.example/"},
      {"a&b", "a&amp;b"},
      {"\"><script>x</script>", "&quot;&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"密码@/中文", "密码@/中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.in), c.out) << c.in;
}

TEST(ToValidUtf8, KeepsWellFormedTextAndReplacesEveryStrayByte) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"解析失败 🙂", "解析失败 🙂"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe4\xb8", "\uFFFD\uFFFD"},                      // a character cut off at the end
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80中", "\uFFFD中"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.out) << c.in;
}

TEST(ExcerptForMessage, ShortTextStaysWholeLongTextIsCutOnACharacterWithItsLength) {
  EXPECT_EQ(ExcerptForMessage("<html>502 Bad Gateway</html>"), "<html>502 Bad Gateway</html>");
  const std::string limit(kExcerptMaxBytes, 'x');
  EXPECT_EQ(ExcerptForMessage(limit), limit);
  EXPECT_EQ(ExcerptForMessage(limit + "y"), limit + "…（共 " + std::to_string(kExcerptMaxBytes + 1) + " 字节）");

  // "页" is three bytes: with a limit of 10 the cut may not fall into the fourth one.
  const std::string chinese = "页页页页页页";
  EXPECT_EQ(ExcerptForMessage(chinese, 10), "页页页…（共 18 字节）");
  EXPECT_EQ(ExcerptForMessage("a" + chinese, 10), "a页页页…（共 19 字节）");
  EXPECT_EQ(ExcerptForMessage("ab" + chinese, 10), "ab页页…（共 20 字节）");

  // Bytes that are not UTF-8 come out as U+FFFD, cut or not.
  EXPECT_EQ(ExcerptForMessage("\xff\xfe", 10), "\uFFFD\uFFFD");
  EXPECT_EQ(ExcerptForMessage(std::string(20, '\x80'), 4), "\uFFFD\uFFFD\uFFFD\uFFFD…（共 20 字节）");
}

}  // namespace tidewell
