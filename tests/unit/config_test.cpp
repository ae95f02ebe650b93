/*
 * Checks the configuration record outside encryption: when it counts as ready, its defaults and
 * fallbacks, the choice of this machine's address, the loading of plain YAML and the exact text
 * the encoder writes. Much of it runs tables of cases through functions that need no files. The
 * loading test writes its own files in a scratch folder, and the checks of the local address
 * depend on the machine's interfaces, so they test the form or membership of the result rather
 * than a fixed value.
 */
#include "config/config.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <fstream>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/config_yaml.h"
#include "config/deployment.h"
#include "config/local_ip.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An installation's settings unlike the built-in ones, so a default taken from them shows.
DeploymentSettings CafeDeployment() {
  DeploymentSettings d = BuiltinDeployment();
  d.member_database_settings = DatabaseConfig{"10.9.8.7", 3310, "reader", "s3cret", "members"};
  d.backend_base_url = "https://bo.example/";
  d.billing_default_password = "wxyz";
  return d;
}

// Whether the text is an IPv4 address in dotted form.
bool IsDottedIPv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

Config ReadyParts(const char* host, const char* store, const char* user, bool completed) {
  Config c;
  c.database.external.host = host;
  c.store_id = store;
  c.backend.auth.username = user;
  c.setup_completed = completed;
  return c;
}

}  // namespace

TEST(IsConfigReady, DecidesSetupModeFromTheThreeFieldsOrTheFlag) {
  // Either setup_completed alone decides it, or the host, store and back-office user must all be
  // filled, with spaces or a tab counted as empty. A null record is not ready.
  struct Case {
    Config cfg;
    bool ready;
    const char* why;
  } cases[] = {
      {ReadyParts("", "", "", true), true, "setup_completed alone"},
      {ReadyParts("10.0.0.5", "s1", "boss", false), true, "all three filled"},
      {ReadyParts("   ", "s1", "boss", false), false, "blank host"},
      {ReadyParts("10.0.0.5", "\t", "boss", false), false, "blank store"},
      {ReadyParts("10.0.0.5", "s1", "", false), false, "no back-office user"},
      {Config{}, false, "all zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsConfigReady(&c.cfg), c.ready) << c.why;
  EXPECT_FALSE(IsConfigReady(nullptr));
}

TEST(DefaultConfig, HoldsTheDocumentedDefaultsAndTheDeploymentSettings) {
  Config c = DefaultConfig(CafeDeployment());
  EXPECT_FALSE(c.setup_completed);
  // The external password is the deployment's billing_default_password, "wxyz", while the members
  // database below is taken over whole.
  EXPECT_EQ(c.database.external, (DatabaseConfig{"", 4236, "root", "wxyz", "nbplace2_enc"}));
  EXPECT_EQ(c.database.members, (DatabaseConfig{"10.9.8.7", 3310, "reader", "s3cret", "members"}));
  EXPECT_EQ(c.backend.base_url, "https://bo.example/");
  EXPECT_EQ(c.server.port, 8080);
  EXPECT_EQ(c.monitoring.check_interval, 3);
  EXPECT_TRUE(c.monitoring.auto_refresh);
  EXPECT_EQ(c.ui.window_width, 400);
  EXPECT_EQ(c.ui.window_height, 0);
  EXPECT_EQ(c.ui.theme, "light");
  EXPECT_FALSE(IsConfigReady(&c));
}

TEST(ApplyExternalDefaults, FillsBlankFieldsButKeepsTypedValues) {
  // Port -1 and the two-space user name count as unset, just as the empty strings do.
  DatabaseConfig db{"", -1, "  ", "", ""};
  ApplyExternalDefaults(&db, CafeDeployment());
  EXPECT_EQ(db.port, 4236);
  EXPECT_EQ(db.username, "root");
  EXPECT_EQ(db.password, "wxyz");
  EXPECT_EQ(db.database, "nbplace2_enc");
  EXPECT_TRUE(IsDottedIPv4(db.host)) << db.host;  // this machine's address, as the setup page offers it

  // A password of three spaces is kept, though a user name of two spaces was replaced above:
  // spaces may be a real password. Kept values are not trimmed either.
  DatabaseConfig typed{" 10.0.0.9 ", 3307, " bob ", "   ", "x"};
  ApplyExternalDefaults(&typed, CafeDeployment());
  EXPECT_EQ(typed, (DatabaseConfig{" 10.0.0.9 ", 3307, " bob ", "   ", "x"}));
  ApplyExternalDefaults(nullptr, BuiltinDeployment());  // nothing to fill, nothing to crash
}

TEST(GetServerPort, FallsBackTo8080ForUnsetPorts) {
  // A record read from an empty file has port 0, so this fallback is what gives it a usable port.
  for (auto [port, text] : {std::pair<int64_t, const char*>{9090, "9090"}, {0, "8080"}, {-5, "8080"}}) {
    Config c;
    c.server.port = port;
    EXPECT_EQ(c.GetServerPort(), text);
  }
}

TEST(PickLocalIPv4, TakesTheFirstNonLoopbackAddressWithAnIPv4Form) {
  using B = std::vector<uint8_t>;
  const B v4loop{127, 0, 0, 1}, v6global{0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const B v6link{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const B mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 172, 16, 0, 4};
  const B mapped_loop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  // The first usable entry in list order wins. Entries with a false flag, without bytes, on
  // loopback or with a true IPv6 address are passed over, while the mapped form ending in 172, 16,
  // 0, 4 comes out as dotted IPv4. When nothing is left the answer is 127.0.0.1.
  struct Case {
    std::vector<InterfaceAddress> list;
    const char* want;
  } cases[] = {
      {{}, "127.0.0.1"},
      {{{v4loop, true}, {v6global, true}}, "127.0.0.1"},
      {{{v6link, true}, {{192, 168, 1, 20}, true}, {{10, 0, 0, 2}, true}}, "192.168.1.20"},
      {{{{192, 168, 1, 20}, false}, {{169, 254, 3, 3}, true}}, "169.254.3.3"},
      {{{mapped_loop, true}, {mapped, true}}, "172.16.0.4"},
      {{{{}, true}, {{10, 1, 2, 3}, true}}, "10.1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickLocalIPv4(c.list), c.want);
}

// On this machine: one of its own non-loopback IPv4 addresses as the system lists them, or
// 127.0.0.1 when it has none.
TEST(GetLocalIPv4, IsOneOfThisMachinesAddresses) {
  std::set<std::string> own;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (!std::string_view(text).starts_with("127.")) own.insert(text);
  }
  freeifaddrs(list);
  const std::string picked = GetLocalIPv4();
  if (own.empty()) {
    EXPECT_EQ(picked, "127.0.0.1");
  } else {
    // Membership is enough, since the order of the interfaces is the system's and may differ
    // between machines.
    EXPECT_TRUE(own.count(picked)) << picked;
  }
}

TEST(LoadConfig, PlainYamlEdgeCases) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  DatabaseConfig elsewhere{"evil.example", 3306, "x", "y", "z"};

  // Loading does not apply the defaults: an empty file gives zeros where DefaultConfig gives 8080
  // and 3. The members database is still filled in from the deployment.
  WriteFile(path, "");
  auto empty = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ((*empty)->server.port, 0);
  EXPECT_EQ((*empty)->monitoring.check_interval, 0);
  EXPECT_EQ((*empty)->database.members, BuiltinDeployment().member_database_settings);
  EXPECT_FALSE(IsConfigReady(empty->get()));

  // The deployment's members database wins over the our block, so editing the file cannot point it
  // at another server. A bare 123 is read as text for store_id, and unknown_key is ignored.
  WriteFile(path,
            "setup_completed: true\n"
            "database:\n  external:\n    host: 10.0.0.5\n    port: 4236\n"
            "  our:\n    host: evil.example\n    port: 3306\n"
            "store_id: 123\nunknown_key: [1, 2]\nserver:\n  port: 9090\n");
  auto partial = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(partial.has_value()) << partial.error().Message();
  EXPECT_TRUE((*partial)->setup_completed);
  EXPECT_EQ((*partial)->database.external.host, "10.0.0.5");
  EXPECT_EQ((*partial)->database.members, BuiltinDeployment().member_database_settings);
  EXPECT_EQ((*partial)->store_id, "123");
  EXPECT_EQ((*partial)->server.port, 9090);
  EXPECT_EQ((*partial)->monitoring.check_interval, 0);  // no monitoring block: zero, no default
  EXPECT_FALSE((*partial)->monitoring.auto_refresh);

  // A word for a number, a word for a flag, an unclosed list, a list at the top and a map where
  // text belongs: each is an error, not a partly filled record.
  for (const char* bad : {"server:\n  port: eighty\n", "setup_completed: maybe\n", "a: [\n", "- just\n- a list\n",
                          "store_id: {a: 1}\n"}) {
    WriteFile(path, bad);
    auto r = LoadConfig(path, BuiltinDeployment());
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(IsNotExist(r.error()));
    EXPECT_NE(r.error().Message().find("yaml-cpp"), std::string::npos) << r.error().Message();
  }

  auto missing = LoadConfig(dir.File("nothing.yaml"), BuiltinDeployment());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST(EncodeConfigYaml, WritesEveryKeyInOrderQuotingOnlyWhatWouldChangeType) {
  Config c = DefaultConfig(BuiltinDeployment());
  c.setup_completed = true;
  // The values are chosen around the quoting rule: "123", "007" and "yes" could read back as other
  // types, " #" would start a comment, and an empty theme would read as null. The colon in a web
  // address needs no quotes, as no space follows it.
  c.database.external = {"192.168.1.8", 4236, "root", "123", "nbplace2_enc"};
  c.database.members = {"member.example", 3306, "reader", "p:w #1", "members"};
  c.backend.base_url = "https://bo.example/";
  c.backend.auth = {"store7", "yes"};
  c.store_id = "007";
  c.ui.theme = "";
  auto yaml = EncodeConfigYaml(c);
  ASSERT_TRUE(yaml.has_value());
  EXPECT_EQ(*yaml,
            "setup_completed: true\n"
            "database:\n"
            "  external:\n"
            "    host: 192.168.1.8\n"
            "    port: 4236\n"
            "    username: root\n"
            "    password: \"123\"\n"
            "    database: nbplace2_enc\n"
            "  our:\n"
            "    host: member.example\n"
            "    port: 3306\n"
            "    username: reader\n"
            "    password: \"p:w #1\"\n"
            "    database: members\n"
            "backend:\n"
            "  base_url: https://bo.example/\n"
            "  auth:\n"
            "    username: store7\n"
            "    password: \"yes\"\n"
            "store_id: \"007\"\n"
            "server:\n"
            "  port: 8080\n"
            "monitoring:\n"
            "  check_interval: 3\n"
            "  auto_refresh: true\n"
            "ui:\n"
            "  window_width: 400\n"
            "  window_height: 0\n"
            "  theme: \"\"\n");
  // DecodeConfigYaml gives back the our block as written; it is LoadConfig that puts the
  // deployment's members database in its place.
  auto back = DecodeConfigYaml(*yaml);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

TEST(EncodeConfigYaml, TextThatLooksLikeAnotherTypeReadsBackAsText) {
  // Besides words and numbers of YAML 1.1, such as On and the octal 017, the list holds characters
  // that open YAML syntax, spaces at either end that an unquoted value would lose, and a line
  // break.
  for (const char* s : {"true",  "no",     "On",         "~",     "null", "1e3",  "0x1F", "017", "+42",
                        "-1.5",  ".inf",   "2024-01-01", "12:30", "- a",  "a: b", "#x",   "'q'", "\"dq\"",
                        " lead", "trail ", "中文 密码",  "%x",    "@at",  "`b",   "[x]",  "{y}", "a\nb"}) {
    Config c;
    c.backend.auth.password = s;
    auto yaml = EncodeConfigYaml(c);
    ASSERT_TRUE(yaml.has_value()) << s;
    auto back = DecodeConfigYaml(*yaml);
    ASSERT_TRUE(back.has_value()) << s << "\n" << *yaml;
    EXPECT_EQ(back->backend.auth.password, s) << *yaml;
  }
}

}  // namespace tidewell
