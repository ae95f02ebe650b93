/*
 * Checks how a configuration record is sealed into path + ".enc" and read back, which passphrase
 * seals it, what becomes of plain and damaged files, and how strict the Base64 decoder is. The
 * tests save with SaveConfig, then open the result with LoadConfig or with DecryptIndependently,
 * which calls OpenSSL itself, so an error shared by the project's own sealing and opening would
 * still show. The fixture redirects XDG_CONFIG_HOME before each test body, and key paths must be
 * asked for after that.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "common/file_io.h"
#include "config/installation_key.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// only through its content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// setup_completed stays false here, as DefaultConfig leaves it; SaveConfig turns it on in the
// record it is given.
Config SampleConfig() {
  Config c = DefaultConfig(BuiltinDeployment());
  c.database.external.host = "192.168.10.2";
  c.backend.auth = {"store-001", "密码 with spaces"};
  c.store_id = "store-001";
  return c;
}

// Opens the file with OpenSSL directly, the way any AES-256-GCM implementation would.
std::string DecryptIndependently(const std::string& base64, const std::string& pass) {
  std::string sealed(base64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes: "YQ==" returns 3, and taking off 2
  // leaves the one real byte. Without this the tag would be looked for in the wrong place.
  size_t pad = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
  sealed.resize(static_cast<size_t>(n) - pad);
  unsigned char key[32];
  SHA256(reinterpret_cast<const unsigned char*>(pass.data()), pass.size(), key);
  // The sealed bytes are a 12-byte nonce, the ciphertext and a 16-byte tag, so a 128-byte blob
  // holds 100 bytes of YAML. Input under 28 bytes must not be passed in, as the subtraction is
  // unsigned.
  size_t len = sealed.size() - 28;
  std::string plain(len, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce itself is given.
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, reinterpret_cast<const unsigned char*>(sealed.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out,
                    reinterpret_cast<const unsigned char*>(sealed.data() + 12), static_cast<int>(len));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 12 + len);
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + out, &out);
  EVP_CIPHER_CTX_free(ctx);
  // Decrypted bytes are in plain even when the tag is wrong, so they are dropped for a marker the
  // tests can compare with.
  return ok == 1 ? plain : std::string("<authentication failed>");
}

std::string BuiltinPassphrase() { return BuiltinDeployment().config_passphrase; }

// A chain's deployment.yaml, which names the passphrase of all its PCs.
DeploymentSettings ChainDeployment() {
  auto d = ParseDeployment("config_passphrase: \"chain-passphrase-0123456789-abcdefgh\"\n", BuiltinDeployment());
  // EXPECT is used since ASSERT can only return from a function whose result is void.
  EXPECT_TRUE(d.has_value());
  return *d;
}

// Each test an installation folder of its own, and the user's configuration folder (where the
// installation's key is kept) in a scratch folder rather than the real ~/.config.
class ConfigFile : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, which may invalidate the pointer from
  // getenv. The xdg folder is only named, not created, so its existence tells a test whether a key
  // was made.
  void SetUp() override {
    if (const char* before = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = before;
    ::setenv("XDG_CONFIG_HOME", user_config_.File("xdg").c_str(), 1);
  }
  // The environment belongs to the whole process, so it must not leak into later tests. A variable
  // that was unset is unset again, not left empty.
  void TearDown() override {
    if (saved_xdg_) {
      ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The path depends on the installation folder and on XDG_CONFIG_HOME, so it is meaningful only
  // between SetUp and TearDown.
  std::string KeyPathOf(const TempDir& installation) const {
    auto path = InstallationKeyPath(installation.Path());
    EXPECT_TRUE(path.has_value());
    return path.value_or("");
  }

  TempDir dir_;
  TempDir user_config_;
  std::optional<std::string> saved_xdg_;
};

}  // namespace

TEST_F(ConfigFile, ANamedPassphraseSealsOneBase64LineThatStandardGcmOpensUnderItsSha256) {
  const DeploymentSettings chain = ChainDeployment();
  ASSERT_TRUE(chain.config_passphrase_named);
  for (const char* unnamed : {"billing_default_password: abcd\n", "config_passphrase: ~\n"}) {
    auto d = ParseDeployment(unnamed, BuiltinDeployment());
    ASSERT_TRUE(d.has_value()) << unnamed;
    EXPECT_FALSE(d->config_passphrase_named) << unnamed;
  }
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  // Three values that a save does not write as they are: port 0, a negative interval and a blank
  // address. SaveConfig corrects them in c itself, so the YAML encoded from c afterwards matches
  // the file.
  c.server.port = 0;
  c.monitoring.check_interval = -2;
  c.backend.base_url = "  ";
  ASSERT_TRUE(SaveConfig(path, c, chain).has_value());

  // The caller's record carries the save-time fallbacks.
  EXPECT_TRUE(c.setup_completed);
  EXPECT_EQ(c.server.port, 8080);
  EXPECT_EQ(c.monitoring.check_interval, 3);
  EXPECT_EQ(c.backend.base_url, BuiltinDeployment().backend_base_url);

  const std::string text = ReadFile(path + ".enc");
  auto yaml = EncodeConfigYaml(c);
  ASSERT_TRUE(yaml.has_value());
  const size_t n = yaml->size();
  // Base64 turns each started group of three bytes into four characters. With n = 100 the blob has
  // 128 bytes, (100 + 28 + 2) / 3 is 43 groups, and the text is 172 characters long.
  EXPECT_EQ(text.size(), 4 * ((n + 28 + 2) / 3));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  if ((n + 28) % 3 != 0) {
    EXPECT_EQ(text.back(), '=');
  }
  EXPECT_EQ(DecryptIndependently(text, chain.config_passphrase), *yaml);

  EXPECT_EQ(ModeOf(path + ".enc"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".enc.tmp"));
  // The chain's passphrase is all its PCs need: no key of this installation is made.
  EXPECT_FALSE(std::filesystem::exists(user_config_.File("xdg")));
}

TEST_F(ConfigFile, WithoutANamedPassphraseTheSaveSealsUnderAKeyOfThisInstallationAlone) {
  ASSERT_FALSE(BuiltinDeployment().config_passphrase_named);
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string text = ReadFile(path + ".enc");
  auto yaml = EncodeConfigYaml(c);
  ASSERT_TRUE(yaml.has_value());

  // The passphrase in every copy of the program does not open it; the installation's key does.
  EXPECT_EQ(DecryptIndependently(text, BuiltinPassphrase()), "<authentication failed>");
  const std::string key_path = KeyPathOf(dir_);
  ASSERT_TRUE(key_path.starts_with(user_config_.File("xdg/tidewell/"))) << key_path;
  const std::string key = ReadFile(key_path);
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(DecryptIndependently(text, key), *yaml);
  EXPECT_EQ(ModeOf(key_path), 0600u);
  EXPECT_EQ(ModeOf(user_config_.File("xdg/tidewell")), 0700u);

  // The next start reads it back, and the next save keeps the key.
  auto loaded = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(**loaded, c);
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  EXPECT_EQ(ReadFile(key_path), key);
  EXPECT_EQ(DecryptIndependently(ReadFile(path + ".enc"), key), *yaml);

  // Another installation of the same user has a key of its own: this file does not open there.
  TempDir other;
  Config d = SampleConfig();
  ASSERT_TRUE(SaveConfig(other.File("config.yaml"), d, BuiltinDeployment()).has_value());
  EXPECT_NE(KeyPathOf(other), key_path);
  EXPECT_NE(ReadFile(KeyPathOf(other)), key);
  // The save above already made a file at the target, and copy_file refuses an existing one unless
  // told to overwrite. The copy is intact, so only the key does not fit.
  std::filesystem::copy_file(path + ".enc", other.File("config.yaml.enc"),
                             std::filesystem::copy_options::overwrite_existing);
  auto moved = LoadConfig(other.File("config.yaml"), BuiltinDeployment());
  ASSERT_FALSE(moved.has_value());
  // A GCM tag cannot tell a wrong key from altered data, so the one message names both causes.
  EXPECT_EQ(moved.error().Message(), "解密配置文件失败: 解密失败: 数据校验未通过（密钥不符或文件已被改动）");
}

TEST_F(ConfigFile, AFileUnderTheBuiltInPassphraseIsReadAndResealedUnderTheInstallationsKeyAtTheNextSave) {
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  // SaveConfig would set this flag anyway; with it set beforehand, the YAML encoded here is also
  // the exact text expected after the resealing.
  c.setup_completed = true;
  auto yaml = EncodeConfigYaml(c);
  ASSERT_TRUE(yaml.has_value());
  auto older = EncryptData(*yaml, BuiltinPassphrase());
  ASSERT_TRUE(older.has_value());
  // As an older copy left it: with no key of this installation yet, and with one already made
  // (a save whose file was put back from a backup).
  for (bool key_made_before : {false, true}) {
    SCOPED_TRACE(key_made_before);
    std::filesystem::remove_all(user_config_.File("xdg"));
    if (key_made_before) {
      ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
    }
    // In the second pass this replaces a file sealed under the installation's key while that key
    // stays, so the load has to succeed with the built-in passphrase although a key is present.
    WriteFile(path + ".enc", Base64Encode(*older));

    auto loaded = LoadConfig(path, BuiltinDeployment());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(**loaded, c);

    ASSERT_TRUE(SaveConfig(path, **loaded, BuiltinDeployment()).has_value());
    const std::string text = ReadFile(path + ".enc");
    EXPECT_EQ(DecryptIndependently(text, BuiltinPassphrase()), "<authentication failed>");
    EXPECT_EQ(DecryptIndependently(text, ReadFile(KeyPathOf(dir_))), *yaml);
  }
}

TEST_F(ConfigFile, AKeyFileThatHoldsNoKeyIsReplacedAndOneThatCannotBeReadFailsTheSave) {
  const std::string path = dir_.File("config.yaml");
  const std::string key_path = KeyPathOf(dir_);
  std::filesystem::create_directories(DirectoryOf(key_path));
  Config c = SampleConfig();

  // Ten bytes, where a key made by a save has 36: the content counts as no key and is replaced.
  WriteFile(key_path, "too short\n");
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string key = ReadFile(key_path);
  EXPECT_EQ(key.size(), 36u);
  EXPECT_NE(DecryptIndependently(ReadFile(path + ".enc"), key), "<authentication failed>");

  // A key that is there but cannot be read now is never replaced: the file sealed under it would
  // be lost.
  const std::string before = ReadFile(path + ".enc");
  std::filesystem::remove(key_path);
  // A folder in place of the key file exists but cannot be read as a file, whoever runs the test;
  // removing permissions would not stop root.
  std::filesystem::create_directories(key_path + "/inner");
  auto r = SaveConfig(path, c, BuiltinDeployment());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("读取本机配置密钥失败: ")) << r.error().Message();
  EXPECT_EQ(ReadFile(path + ".enc"), before);
}

TEST_F(ConfigFile, TwoSavesDifferAndBothLoadToTheSameRecord) {
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string first = ReadFile(path + ".enc");
  auto a = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string second = ReadFile(path + ".enc");
  auto b = LoadConfig(path, BuiltinDeployment());
  // GCM gives the same output for the same key, nonce and text. The key is kept between saves, so
  // different files mean that the second save used another nonce.
  EXPECT_NE(first, second);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(**a, c);
  EXPECT_EQ(**b, c);
}

TEST_F(ConfigFile, TheEncryptedFileIsPreferredAndTheSaveRemovesThePlainOneOrSaysWhyNot) {
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  WriteFile(path, "store_id: from-plain\n");
  WriteFile(path + ".enc.tmp", "leftover garbage");
  auto loaded = LoadConfig(path, BuiltinDeployment());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ((*loaded)->store_id, "store-001");

  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    bool removed;
  } cases[] = {
      {"a plain file", [](const std::string& p) { WriteFile(p, "store_id: from-plain\n"); }, true},
      {"a read-only file",
       [](const std::string& p) {
         // Unlinking needs write permission on the folder, not on the file, so mode 0400 does not
         // keep the file in place.
         WriteFile(p, "store_id: from-plain\n");
         ::chmod(p.c_str(), 0400);
       },
       true},
      {"nothing", [](const std::string&) {}, true},
      // What cannot be unlinked, in a folder where the sealed file can still be written.
      {"a folder with a file in it",
       [](const std::string& p) {
         std::filesystem::create_directories(p);
         WriteFile(p + "/inside", "x");
       },
       false},
  };
  // The folder case has to come last: it leaves path occupied, and the other cases could not write
  // their file there.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.make(path);
    auto saved = SaveConfig(path, c, BuiltinDeployment());
    // A plain file that cannot be removed does not fail the save; the reason is handed back in
    // plain_file_kept instead.
    ASSERT_TRUE(saved.has_value()) << saved.error().Message();
    EXPECT_FALSE(std::filesystem::exists(path + ".enc.tmp"));
    EXPECT_EQ(std::filesystem::exists(path), !k.removed);
    if (k.removed) {
      EXPECT_FALSE(saved->plain_file_kept.has_value());
    } else {
      ASSERT_TRUE(saved->plain_file_kept.has_value());
      EXPECT_EQ(saved->plain_file_kept->Message(), "remove " + path + ": Is a directory");
    }
    auto reloaded = LoadConfig(path, BuiltinDeployment());
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().Message();
    EXPECT_EQ(**reloaded, c);
  }
}

TEST_F(ConfigFile, DamagedEncryptedFilesFailWithTheirErrorChain) {
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string good = ReadFile(path + ".enc");

  std::string tampered = good;
  // Character 40 starts the eleventh group of four, so it holds the top bits of byte 30, past the
  // 12-byte nonce and inside the ciphertext. Swapping in A or B keeps the Base64 valid, so the tag
  // check is what fails.
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  // The contents fail at different stages: "" and "AAAA" (3 bytes) are shorter than nonce and tag
  // together, the altered character fails the tag, and a stray "*", a surplus "=" or text after
  // padding fails the decoder.
  struct Case {
    std::string content;
    std::string prefix;
  } cases[] = {
      {"", "解密配置文件失败: 解密失败: 加密数据太短"},
      {"AAAA", "解密配置文件失败: 解密失败: 加密数据太短"},
      {tampered, "解密配置文件失败: 解密失败: 数据校验未通过（密钥不符或文件已被改动）"},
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

  // The key gone (another user, the folder moved): the file is as unreadable as under a wrong
  // passphrase, and says so in the same words.
  std::filesystem::remove(KeyPathOf(dir_));
  // The loop above left a line break at the end; the original text goes back so that the missing
  // key is the only difference.
  WriteFile(path + ".enc", good);
  auto lost = LoadConfig(path, BuiltinDeployment());
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().Message(), "解密配置文件失败: 解密失败: 数据校验未通过（密钥不符或文件已被改动）");
}

TEST_F(ConfigFile, AFailedRenameLeavesThePreviousFileAndNoTemporaryFile) {
  const std::string path = dir_.File("config.yaml");
  Config c = SampleConfig();
  ASSERT_TRUE(SaveConfig(path, c, BuiltinDeployment()).has_value());
  const std::string before = ReadFile(path + ".enc");
  // A directory where the file should be makes the rename fail.
  const std::string blocked = dir_.File("blocked.yaml");
  // A file cannot be renamed over a folder, so the save gets as far as its temporary file and then
  // has to remove it again.
  std::filesystem::create_directories(blocked + ".enc/inner");
  auto r = SaveConfig(blocked, c, BuiltinDeployment());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("写入配置失败: ")) << r.error().Message();
  EXPECT_FALSE(std::filesystem::exists(blocked + ".enc.tmp"));
  EXPECT_EQ(ReadFile(path + ".enc"), before);
}

TEST(Base64, DecoderSkipsOnlyLineBreaksAndChecksPadding) {
  // In "YWJ" the text ends at 3, where a fourth character is due. In "Y===" it stops at 1, since
  // one character carries just 6 bits and cannot make a byte. In "YQ===" the surplus "=" sits at
  // 4. When ok is false, out holds the whole error message.
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      // A refusal names the byte (from 0) where the text stops being Base64.
      {"YWJj", true, "abc"},
      {"YWI=", true, "ab"},
      {"YQ==", true, "a"},
      {"", true, ""},
      {"YW\r\nJj\n", true, "abc"},
      {"YWJ", false, "第 3 字节处不是有效的 Base64 内容"},
      {"YQ=", false, "第 3 字节处不是有效的 Base64 内容"},
      {"YQ===", false, "第 4 字节处不是有效的 Base64 内容"},
      {"Y===", false, "第 1 字节处不是有效的 Base64 内容"},
      {"YW Jj", false, "第 2 字节处不是有效的 Base64 内容"},
      {"YQ==YQ==", false, "第 4 字节处不是有效的 Base64 内容"},
      {"YW-j", false, "第 2 字节处不是有效的 Base64 内容"},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(r ? *r : r.error().Message(), c.out) << c.in;
  }
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
}

}  // namespace tidewell
