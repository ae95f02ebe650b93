// A café whose deployment.yaml names no passphrase: the program's setup save seals the
// configuration under a key of this installation kept in the user's configuration folder, the
// next start reads it, and a plain config.yaml that cannot be removed is told about in words.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/file_io.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "config/installation_key.h"
#include "support/fake_backoffice.h"
#include "support/mysql_fixture.h"
#include "support/tidewell_process.h"

namespace tidewell {

using namespace std::chrono_literals;

namespace {

// The member database and the back office of the test, and no config_passphrase.
std::string UnnamedPassphraseDeployment(const std::string& backend_url) {
  const DatabaseConfig member = SandboxMemberDatabase();
  return "member_database:\n  host: " + member.host + "\n  port: " + std::to_string(member.port) +
         "\n  username: " + member.username + "\n  password: \"" + member.password +
         "\"\n  database: " + member.database + "\nbackend_base_url: " + backend_url +
         "\nbilling_default_password: abcd\n";
}

std::string SavePayload(int port) {
  const DatabaseConfig billing = SandboxBillingDatabase();
  return "{\"external\":{\"host\":\"" + billing.host + "\",\"port\":" + std::to_string(billing.port) +
         ",\"username\":\"" + billing.username + "\",\"password\":\"" + billing.password + "\",\"database\":\"" +
         billing.database +
         "\"},\"backend\":{\"username\":\"store-7\",\"password\":\"s3cret\"},\"server_port\":" + std::to_string(port) +
         ",\"check_interval\":5}";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(InstallationKeyProcess, TheSaveSealsUnderTheInstallationsKeyTheNextStartReadsItAndAKeptPlainFileIsTold) {
  FakeBackoffice backoffice;
  backoffice.SetHandler([](const FakeBackoffice::Request& r) {
    FakeBackoffice::Reply reply;
    if (r.path.ends_with("/api/auth/login.php")) {
      reply.body = R"({"success":true})";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  const int port = FreePort();
  TidewellProcess p;
  p.WriteFile("deployment.yaml", UnnamedPassphraseDeployment(backoffice.BaseURL()));
  // Left by an older copy of the program: sealed under the built-in passphrase, still in setup.
  auto older = EncryptData(SetupModeConfig(port), BuiltinDeployment().config_passphrase);
  ASSERT_TRUE(older.has_value());
  p.WriteFile("config.yaml.enc", Base64Encode(*older));
  // A plain config.yaml that no unlink removes.
  std::filesystem::create_directories(p.File("config.yaml"));
  p.WriteFile("config.yaml/kept", "x");
  p.SetEnv("TIDEWELL_BROWSER", "1");
  p.Start();
  ASSERT_TRUE(p.WaitListening(port, 10s)) << p.StderrText();

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto saved = client.Post("/api/setup/save", SavePayload(port), "application/json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(saved->body,
            "{\"message\":\"配置已保存并加密，Tidewell已就绪，已设置开机自动启动，但未能删除明文配置文件 config.yaml: "
            "remove " +
                p.File("config.yaml") + ": Is a directory\",\"ok\":true}\n");
  EXPECT_NE(p.ReadFile("app.log").find("ERROR: 未能删除明文配置文件 config.yaml: remove " + p.File("config.yaml") +
                                       ": Is a directory\n"),
            std::string::npos)
      << p.ReadFile("app.log");

  // The key lives in the process's own configuration folder, readable by the user alone, and
  // only it opens the file now.
  std::string key_path;
  for (const auto& entry : std::filesystem::directory_iterator(p.File("xdg/tidewell"))) key_path = entry.path();
  ASSERT_FALSE(key_path.empty());
  EXPECT_EQ(ModeOf(key_path), 0600u);
  EXPECT_EQ(ModeOf(p.File("xdg/tidewell")), 0700u);
  auto sealed = Base64Decode(p.ReadFile("config.yaml.enc"));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_FALSE(DecryptData(*sealed, BuiltinDeployment().config_passphrase).has_value());
  auto key = ReadInstallationKey(key_path);
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  auto plain = DecryptData(*sealed, *key);
  ASSERT_TRUE(plain.has_value());
  auto record = DecodeConfigYaml(*plain);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->backend.auth.password, "s3cret");

  // The next start opens it and goes straight into service.
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(p.WaitExit(10s).has_value());
  p.Start();
  ASSERT_TRUE(p.WaitListening(port, 10s)) << p.StderrText();
  auto status = client.Get("/api/setup/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->body.starts_with("{\"needs_setup\":false,\"ready\":true,")) << status->body;
  EXPECT_EQ(client.Get("/api/check")->status, 200);
}

}  // namespace tidewell
