#include "common/personal_data.h"

#include <gtest/gtest.h>

namespace tidewell {

TEST(PersonalData, EachKindKeepsItsEndsAndHidesTheRestCharacterByCharacter) {
  struct Case {
    std::string (*mask)(std::string_view);
    std::string in;
    std::string out;
  } cases[] = {
      {MaskIdentityNumber, "110101199001011234", "110***********1234"},
      {MaskIdentityNumber, "11010119900101123X", "110***********123X"},
      {MaskIdentityNumber, "12345678", "123*5678"},
      // Short enough that its first 3 and last 4 would be all of it: only the first is kept.
      {MaskIdentityNumber, "1234567", "1******"},
      {MaskIdentityNumber, "P1", "P*"},
      {MaskIdentityNumber, "7", "*"},
      {MaskIdentityNumber, "", ""},
      // Characters, not bytes: a passport number written with full-width digits.
      {MaskIdentityNumber, "ＥＡ１２３４５６７８", "ＥＡ１***５６７８"},
      {MaskName, "张三", "张*"},
      {MaskName, "欧阳娜娜", "欧***"},
      {MaskName, "乙", "*"},
      {MaskName, "Ann Lee", "A******"},
      {MaskName, "🙂ab", "🙂**"},
      {MaskName, "", ""},
      // A stray byte is one character, and never comes out as it was.
      {MaskName, "\xff张三", "\uFFFD**"},
      {MaskPhoneNumber, "13812345678", "138****5678"},
      {MaskPhoneNumber, "+8613812345678", "+86*******5678"},
      {MaskPhoneNumber, "5550123", "5******"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mask(c.in), c.out) << c.in;
}

TEST(PersonalData, DebugArgumentsFormatAsTheMaskedForms) {
  EXPECT_EQ(fmt::format("用户 {} ({})", MaskedName{"张三"}, MaskedIdentityNumber{"110101199001011234"}),
            "用户 张* (110***********1234)");
}

}  // namespace tidewell
