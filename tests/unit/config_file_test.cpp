#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Config SampleConfig() {
  Config c = DefaultConfig(BuiltinDeployment());
  c.database.external.host = "192.168.10.2";
  c.backend.auth = {"store-001", "密码 with spaces"};
  c.store_id = "store-001";
  return c;
}

// Opens the file with OpenSSL directly, the way any AES-256-GCM implementation would.
std::string DecryptIndependently(const std::string& base64) {
  std::string sealed(base64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  size_t pad = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
  sealed.resize(static_cast<size_t>(n) - pad);
  const std::string& pass = BuiltinDeployment().config_passphrase;
  unsigned char key[32];
  SHA256(reinterpret_cast<const unsigned char*>(pass.data()), pass.size(), key);
  size_t len = sealed.size() - 28;
  std::string plain(len, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, reinterpret_cast<const unsigned char*>(sealed.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out,
                    reinterpret_cast<const unsigned char*>(sealed.data() + 12), static_cast<int>(len));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 12 + len);
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + out, &out);
  EVP_CIPHER_CTX_free(ctx);
  return ok == 1 ? plain : std::string("<authentication failed>");
}

}  // namespace

TEST(SaveConfig, WritesOneBase64LineThatStandardGcmOpensToTheYamlDocument) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  Config c = SampleConfig();
  c.server.port = 0;
  c.monitoring.check_interval = -2;
  c.backend.base_url = "  ";
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());

  // The caller's record carries the save-time fallbacks.
  EXPECT_TRUE(c.setup_completed);
  EXPECT_EQ(c.server.port, 8080);
  EXPECT_EQ(c.monitoring.check_interval, 3);
  EXPECT_EQ(c.backend.base_url, BuiltinDeployment().backend_base_url);

  const std::string text = ReadFile(path + ".enc");
  auto yaml = EncodeConfigYaml(c);
  ASSERT_TRUE(yaml.has_value());
  const size_t n = yaml->size();
  EXPECT_EQ(text.size(), 4 * ((n + 28 + 2) / 3));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  if ((n + 28) % 3 != 0) {
    EXPECT_EQ(text.back(), '=');
  }
  EXPECT_EQ(DecryptIndependently(text), *yaml);

  struct stat st {};
  ASSERT_EQ(::stat((path + ".enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".enc.tmp"));
}

TEST(SaveConfig, TwoSavesDifferAndBothLoadToTheSameRecord) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string first = ReadFile(path + ".enc");
  auto a = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string second = ReadFile(path + ".enc");
  auto b = LoadConfig(path, BuiltinDeployment());
  EXPECT_NE(first, second);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(**a, c);
  EXPECT_EQ(**b, c);
}

TEST(LoadConfig, PrefersTheEncryptedFileAndSaveRemovesThePlainOne) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  WriteFile(path, "store_id: from-plain\n");
  WriteFile(path + ".enc.tmp", "leftover garbage");
  auto loaded = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ((*loaded)->store_id, "store-001");
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".enc.tmp"));
}

TEST(LoadConfig, DamagedEncryptedFilesFailWithTheirErrorChain) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string good = ReadFile(path + ".enc");

  std::string tampered = good;
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  struct Case {
    std::string content;
    std::string prefix;
  } cases[] = {
      {"", "解密配置文件失败: 解密失败: 加密数据太短"},
      {"AAAA", "解密配置文件失败: 解密失败: 加密数据太短"},
      {tampered, "解密配置文件失败: 解密失败: cipher: message authentication failed"},
      {good.substr(0, good.size() - 4) + "*" + good.substr(good.size() - 3), "解密配置文件失败: 解码base64失败: "},
      {good + "=", "解密配置文件失败: 解码base64失败: "},
      {"YQ==YQ==", "解密配置文件失败: 解码base64失败: "},
  };
  for (const auto& k : cases) {
    WriteFile(path + ".enc", k.content);
    WriteFile(path, "setup_completed: true\n");  // never a fallback
    auto r = LoadConfig(path, BuiltinDeployment());
    ASSERT_FALSE(r.has_value()) << k.content;
    EXPECT_TRUE(r.error().Message().starts_with(k.prefix)) << r.error().Message();
    EXPECT_FALSE(IsNotExist(r.error()));
  }

  for (const char* tail : {"\n", "\r\n"}) {
    WriteFile(path + ".enc", good + tail);
    auto r = LoadConfig(path, BuiltinDeployment());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(**r, c);
  }
}

TEST(SaveConfig, AFailedRenameLeavesThePreviousFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string before = ReadFile(path + ".enc");
  // A directory where the file should be makes the rename fail.
  const std::string blocked = dir.File("blocked.yaml");
  std::filesystem::create_directories(blocked + ".enc/inner");
  auto r = SaveConfig(blocked, c, BuiltinDeployment());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("写入配置失败: ")) << r.error().Message();
  EXPECT_FALSE(std::filesystem::exists(blocked + ".enc.tmp"));
  EXPECT_EQ(ReadFile(path + ".enc"), before);
}

TEST(Base64, DecoderSkipsOnlyLineBreaksAndChecksPadding) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"YWJj", true, "abc"},       {"YWI=", true, "ab"}, {"YQ==", true, "a"},     {"", true, ""},
      {"YW\r\nJj\n", true, "abc"}, {"YWJ", false, ""},   {"YQ=", false, ""},      {"YQ===", false, ""},
      {"Y===", false, ""},         {"YW Jj", false, ""}, {"YQ==YQ==", false, ""}, {"YW-j", false, ""},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok && r) {
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
}

}  // namespace tidewell
