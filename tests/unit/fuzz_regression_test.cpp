// Inputs on which a fuzz target (fuzz/) once broke, held to the property that target checks.

#include <string>

#include <gtest/gtest.h>

#include "config/config_yaml.h"
#include "config/deployment.h"
#include "setup/setup_payload.h"

namespace tidewell {

// A configuration file read with a text value that is not UTF-8 (a file saved in a legacy
// encoding such as GBK) loads with each stray byte as U+FFFD, and the record comes back from a
// save unchanged.
TEST(FuzzRegression, ConfigTextThatIsNotUtf8SurvivesASave) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string yaml;
    const char* what;
    std::string store_id, theme;  // as loaded
  } cases[] = {
      {"store_id: ' \xff'\n", "a byte 0xFF after a blank, which has to be quoted again", " " + kReplacement, ""},
      {"ui:\n  theme: \"\xc9\xee\xc9\xab: dark\"\n", "GBK text that has to be quoted again", "",
       kReplacement + kReplacement + "\xc9\xab: dark"},  // the last two bytes happen to be U+026B
      {std::string("store_id: 'i\f\f\f\f\f\f\f\f\xf5\xf3\xbf\xbf\xbf\xbf\xbf\xbf\xbf\f\f\f\x19\f\f\f\f\f\f\f\f\f\xd6"
                   "\f\f\f\f\f\f\xf3\f\fght:\"-1\n"),
       "stray bytes among control characters, without the closing quote",
       // U+FFFFF (F3 BF BF BF) is a noncharacter, which a save writes as U+FFFD; the scalar runs
       // to the end of the text, its line break folded to a blank.
       "i" + std::string(8, '\f') + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement +
           kReplacement + "\f\f\f\x19" + std::string(9, '\f') + kReplacement + std::string(6, '\f') + kReplacement +
           "\f\fght:\"-1 ",
       ""},
      {"store_id: 'it''s" + std::string(30, '\r') + "'\n", "carriage returns folded inside single quotes",
       "it's" + std::string(30, '\r'), ""},
  };
  for (const auto& c : cases) {
    auto record = DecodeConfigYaml(c.yaml);
    ASSERT_TRUE(record.has_value()) << c.what << ": " << record.error().Message();
    EXPECT_EQ(record->store_id, c.store_id) << c.what;
    EXPECT_EQ(record->ui.theme, c.theme) << c.what;
    auto yaml = EncodeConfigYaml(*record);
    ASSERT_TRUE(yaml.has_value()) << c.what << ": " << yaml.error().Message();
    auto back = DecodeConfigYaml(*yaml);
    ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().Message();
    EXPECT_TRUE(*back == *record) << c.what << "\n" << *yaml;
  }
}

// The setup page's JSON may carry the noncharacters U+FFFE and U+FFFF, which the configuration
// file's emitter writes as U+FFFD: the record the save publishes must be what the next start
// reads back, or a login that works today fails after a restart.
TEST(FuzzRegression, SetupTextWithNoncharactersIsSavedAsPublished) {
  const std::string body =
      R"({"external":{"host":"0x1F","username":"000000008000\t<&>\uffffffffffffffff2028","datame":"a",)"
      R"("password":"~"},"backend":{"username":"店\ufffe","password":"p\udbff\udfffw"}})";
  auto payload = DecodeSetupPayload(body);
  ASSERT_TRUE(payload.has_value()) << payload.error().Message();
  std::shared_ptr<Config> record = payload->ToConfig(nullptr, BuiltinDeployment());
  EXPECT_EQ(record->database.external.username,
            "000000008000\t<&>\xEF\xBF\xBD"
            "ffffffffffff2028");
  EXPECT_EQ(record->backend.auth.username, "店\xEF\xBF\xBD");
  EXPECT_EQ(record->backend.auth.password, "p\xEF\xBF\xBDw");

  auto yaml = EncodeConfigYaml(*record);
  ASSERT_TRUE(yaml.has_value()) << yaml.error().Message();
  auto back = DecodeConfigYaml(*yaml);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_TRUE(*back == *record) << *yaml;
}

}  // namespace tidewell
