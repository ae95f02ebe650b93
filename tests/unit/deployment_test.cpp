/*
 * Pins down how deployment settings are built: YAML text is laid over a base DeploymentSettings,
 * and the result is either a merged copy or an error whose message names the refused key.
 * ParseDeployment is exercised on text alone, while LoadDeploymentFromDir adds the file lookup,
 * the resolving of CA paths and the check of what those files hold. The TLS helpers run
 * afterwards, turning a parsed setting, plus the host for the member database, into the mode a
 * connection uses. Tests start from BuiltinDeployment, so changing a built-in value can break
 * expectations here.
 */
#include "config/deployment.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_case.h"

namespace tidewell {

// Merging goes down into nested maps: the YAML gives member_database a host and port but no
// username, so the username must still come from base rather than being blanked with the rest of
// the block.
TEST(Deployment, FileOverridesKeyByKey) {
  DeploymentSettings base = BuiltinDeployment();
  auto d = ParseDeployment(
      "member_database: {host: 127.0.0.1, port: 33306}\n"
      "backend_base_url: http://127.0.0.1:9000/\n",
      base);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->member_database_settings.host, "127.0.0.1");
  EXPECT_EQ(d->member_database_settings.port, 33306);
  EXPECT_EQ(d->member_database_settings.username, base.member_database_settings.username);
  EXPECT_EQ(d->backend_base_url, "http://127.0.0.1:9000/");
  EXPECT_EQ(d->config_passphrase, base.config_passphrase);
}

TEST(Deployment, RejectsValuesThatCannotWork) {
  DeploymentSettings base = BuiltinDeployment();
  // Each text is parsed alone against the same good base, so a refusal can only come from the key
  // it sets. The passphrase with the tab is 36 characters long, a length accepted below, so it is
  // the tab that gets it refused. The C++ "\\t" reaches YAML as an escape and becomes a real tab
  // there.
  for (const char* bad :
       {"config_passphrase: short\n",
        "config_passphrase: \"abcdefghijklmnopqrstuvwxyz0123456789X\"\n",  // 37
        "config_passphrase: \"abcdefghijklmnopqrstuvwxyz01234567\\t9\"\n", "billing_default_password: ABCD\n",
        "billing_default_password: abc\n", "backend_base_url: https://no-slash\n", "member_database: [1]\n",
        "member_database: {port: many}\n", "[unclosed\n", "webview2_bootstrapper_url: ftp://mirror.example/wv2.exe\n",
        "webview2_bootstrapper_url: \"\"\n", "webview2_bootstrapper_url: https://\n",
        "webview2_bootstrapper_url: \"https://mirror.example/a b.exe\"\n",
        "webview2_bootstrapper_url: \"http://mirror.example/wv2.exe\"\n", "swipe_watch_period_ms: 99\n",
        "swipe_watch_period_ms: 2001\n", "swipe_watch_period_ms: 0.5\n"}) {
    EXPECT_FALSE(ParseDeployment(bad, base).has_value()) << bad;
  }
  // 26 letters and 10 digits make 36 characters, the longest accepted length; the 37-character
  // text above is the same with an X added.
  EXPECT_TRUE(ParseDeployment("config_passphrase: \"abcdefghijklmnopqrstuvwxyz0123456789\"\n", base).has_value());
}

TEST(Deployment, SwipeWatchPeriodIsAQuarterSecondUnlessSetWithinItsRange) {
  DeploymentSettings base = BuiltinDeployment();
  EXPECT_EQ(base.swipe_watch_period_ms, 250);
  // 100 and 2000 are the inclusive ends of the range; 99 and 2001 are refused in the test above.
  for (int64_t ms : {100, 1000, 2000}) {
    auto d = ParseDeployment("swipe_watch_period_ms: " + std::to_string(ms) + "\n", base);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(d->swipe_watch_period_ms, ms);
  }
  auto slow = ParseDeployment("swipe_watch_period_ms: 5000\n", base);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().Message(), "部署设置无效: swipe_watch_period_ms 必须在 100 到 2000 之间");
}

// The keepalive has to be shorter than the idle bound, and the two are compared after merging with
// base. Setting only connection_keepalive_s to 55 therefore fails against the built-in 55, while
// setting only the bound to 59 passes with the built-in 50.
TEST(Deployment, IdleConnectionsAreTrustedForUnderAMinuteAndPingedBefore) {
  DeploymentSettings base = BuiltinDeployment();
  EXPECT_EQ(base.connection_keepalive_s, 50);
  EXPECT_EQ(base.connection_max_idle_s, 55);
  struct Case {
    const char* yaml;
    // Zero can stand for a refusal because a keepalive of 0 is itself refused, so it cannot be an
    // expected result.
    int64_t keepalive, max_idle;  // 0: refused
  };
  for (const Case& c :
       {Case{"connection_keepalive_s: 1\nconnection_max_idle_s: 2\n", 1, 2},
        Case{"connection_max_idle_s: 59\n", 50, 59}, Case{"connection_keepalive_s: 20\n", 20, 55},
        Case{"connection_max_idle_s: 60\n", 0, 0}, Case{"connection_max_idle_s: 1\nconnection_keepalive_s: 1\n", 0, 0},
        Case{"connection_keepalive_s: 55\n", 0, 0},  // no ping before the idle bound
        Case{"connection_keepalive_s: 0\n", 0, 0}, Case{"connection_keepalive_s: 1.5\n", 0, 0}}) {
    auto d = ParseDeployment(c.yaml, base);
    ASSERT_EQ(d.has_value(), c.keepalive != 0) << c.yaml;
    // Refused cases have no settings to compare; the assertion above has already confirmed that
    // the refusal was expected.
    if (!d) continue;
    EXPECT_EQ(d->connection_keepalive_s, c.keepalive) << c.yaml;
    EXPECT_EQ(d->connection_max_idle_s, c.max_idle) << c.yaml;
  }
  EXPECT_EQ(ParseDeployment("connection_max_idle_s: 90\n", base).error().Message(),
            "部署设置无效: connection_max_idle_s 必须在 2 到 59 之间");
}

TEST(Deployment, BootstrapperLinkIsMicrosoftsUnlessAMirrorIsSet) {
  DeploymentSettings base = BuiltinDeployment();
  EXPECT_EQ(base.webview2_bootstrapper_url, "https://go.microsoft.com/fwlink/p/?LinkId=2124703");
  // Plain http is accepted here because the host is loopback; the same scheme with mirror.example
  // is refused above. The query string has to survive parsing unchanged.
  auto d = ParseDeployment("webview2_bootstrapper_url: \"http://127.0.0.1:8099/wv2?LinkId=2124703\"\n", base);
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->webview2_bootstrapper_url, "http://127.0.0.1:8099/wv2?LinkId=2124703");
}

TEST(Deployment, BackOfficeAddressMustBeHttpsExceptOnThisMachine) {
  DeploymentSettings base = BuiltinDeployment();
  const TextCheck cases[] = {
      {"https://backoffice.example/", true},
      {"HTTPS://backoffice.example:8443/cafe/", true},
      {"http://127.0.0.1:9000/", true},
      {"http://localhost:9000/", true},
      {"http://[::1]:9000/", true},
      {"http://backoffice.example/", false},
      {"http://192.168.1.20:9000/", false},
      // The host is what follows the "@": the account would go to example.com.
      {"http://127.0.0.1@backoffice.example/", false},
      {"http://127.0.0.1.backoffice.example/", false},
      {"ftp://backoffice.example/", false},
      {"backoffice.example/", false},
  };
  for (const TextCheck& c : cases) {
    auto d = ParseDeployment(std::string("backend_base_url: \"") + c.in + "\"\n", base);
    EXPECT_EQ(d.has_value(), c.passes) << c.in;
    if (!d && !c.passes) {
      EXPECT_TRUE(d.error().Message().starts_with("部署设置无效: backend_base_url ")) << c.in;
    }
  }
  auto refused = ParseDeployment("backend_base_url: http://backoffice.example/\n", base);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "部署设置无效: backend_base_url 必须是 https:// 地址（只有本机地址可用 http://）");
}

// With no tls key the member database mode depends on the host: verify for the built-in one,
// when-offered for loopback. An explicit key wins over that, so tls: verify holds even at
// 127.0.0.1. The billing helper takes no host.
TEST(Deployment, DatabaseTlsIsVerifiedAcrossTheNetworkUnlessTheFileSaysOtherwise) {
  DeploymentSettings base = BuiltinDeployment();
  EXPECT_EQ(MemberDatabaseTls(base.member_database_tls, base.member_database_settings.host).mode,
            DatabaseTlsMode::kVerify);
  EXPECT_EQ(MemberDatabaseTls(base.member_database_tls, "127.0.0.1").mode, DatabaseTlsMode::kWhenOffered);
  EXPECT_EQ(BillingDatabaseTls(base.billing_database_tls).mode, DatabaseTlsMode::kWhenOffered);

  auto d = ParseDeployment(
      "member_database: {host: 127.0.0.1, tls: verify, tls_ca: member-ca.pem}\n"
      "billing_database: {tls: off}\n",
      base);
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  const DatabaseTls member = MemberDatabaseTls(d->member_database_tls, d->member_database_settings.host);
  EXPECT_EQ(member.mode, DatabaseTlsMode::kVerify);
  // ParseDeployment leaves the CA name as written; joining it to a directory is left to
  // LoadDeploymentFromDir.
  EXPECT_EQ(member.ca_file, "member-ca.pem");
  EXPECT_EQ(member.name, "会员数据库");
  EXPECT_EQ(BillingDatabaseTls(d->billing_database_tls).mode, DatabaseTlsMode::kOff);
  auto encrypt = ParseDeployment("member_database: {tls: encrypt}\n", base);
  ASSERT_TRUE(encrypt.has_value());
  EXPECT_EQ(MemberDatabaseTls(encrypt->member_database_tls, "members.example").mode, DatabaseTlsMode::kEncrypt);

  // The words are case-sensitive, and YAML booleans such as yes and true are not taken as a mode,
  // although off is.
  for (const char* bad : {"member_database: {tls: yes}\n", "member_database: {tls: Verify}\n",
                          "billing_database: {tls: none}\n", "billing_database: [off]\n"})
    EXPECT_FALSE(ParseDeployment(bad, base).has_value()) << bad;
  EXPECT_EQ(ParseDeployment("member_database: {tls: true}\n", base).error().Message(),
            "部署设置无效: member_database.tls 必须是 verify、encrypt 或 off");
}

TEST(Deployment, CaFilesAreFoundBesideTheFileAndMustHoldACertificate) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded. Its body is just a fragment, so the check cannot depend on decoding a whole
  // certificate.
  std::ofstream(dir.File("cloud-ca.pem")) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(dir.File("not-a-cert.pem")) << "hello\n";
  std::ofstream(dir.File("deployment.yaml"))
      << "member_database: {tls_ca: cloud-ca.pem}\nbackend_tls_ca: " + dir.File("cloud-ca.pem") + "\n";
  auto d = LoadDeploymentFromDir(dir.Path());
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->member_database_tls.ca_file, dir.File("cloud-ca.pem"));
  EXPECT_EQ(d->backend_tls_ca, dir.File("cloud-ca.pem"));
  EXPECT_EQ(d->billing_database_tls.ca_file, "");

  for (const char* bad : {"billing_database: {tls_ca: missing.pem}\n", "backend_tls_ca: not-a-cert.pem\n"}) {
    // Opening the stream again truncates the file, so each bad text replaces the previous one. The
    // first names a file that does not exist, the second one that exists but holds no certificate.
    std::ofstream(dir.File("deployment.yaml")) << bad;
    auto refused = LoadDeploymentFromDir(dir.Path());
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_NE(refused.error().Message().find("部署设置无效: "), std::string::npos) << refused.error().Message();
  }
}

// The lower limits differ: 0 is valid for days but refused for the count.
TEST(Deployment, ProfilesAreKeptForThirtyDaysAndFiveThousandCustomersUnlessSet) {
  DeploymentSettings base = BuiltinDeployment();
  EXPECT_EQ(base.profile_keep_count, 5000);
  EXPECT_EQ(base.profile_keep_days, 30);
  auto d = ParseDeployment("profile_keep_count: 200\nprofile_keep_days: 0\n", base);
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->profile_keep_count, 200);
  EXPECT_EQ(d->profile_keep_days, 0);
  for (const char* bad : {"profile_keep_count: 0\n", "profile_keep_count: 100001\n", "profile_keep_days: -1\n",
                          "profile_keep_days: 366\n", "profile_keep_days: many\n"})
    EXPECT_FALSE(ParseDeployment(bad, base).has_value()) << bad;
}

TEST(Deployment, MissingFileKeepsTheBuiltInValues) {
  TempDir dir;
  auto d = LoadDeploymentFromDir(dir.Path());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->config_passphrase, BuiltinDeployment().config_passphrase);
  // A file that is present but invalid must fail the load; falling back to the built-in values is
  // only for a missing file.
  std::ofstream(dir.File("deployment.yaml")) << "config_passphrase: nope\n";
  EXPECT_FALSE(LoadDeploymentFromDir(dir.Path()).has_value());
}

}  // namespace tidewell
