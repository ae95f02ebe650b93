/*
 * Checks where the key of an installation folder is kept, what a key looks like, and how it is
 * written and read back. The path cases point XDG_CONFIG_HOME and HOME into a temporary folder,
 * since the path is derived from the environment as well as from the installation folder. The file
 * cases pass their own paths and look at the rights left on disk.
 */
#include "config/installation_key.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tidewell {

namespace {

// Sets an environment variable for the scope, or removes it (nullptr); puts it back after.
class ScopedEnv {
 public:
  // The old value is copied before setenv or unsetenv runs, because the pointer getenv returns may
  // no longer hold it afterwards. A variable that was not set leaves before_ empty, and the
  // destructor then removes it again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not a copy, so the name has to outlive the object; the callers pass
  // literals.
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace

TEST(InstallationKeyPath, OneFolderOneKeyWhateverItsSpellingAndTheUsersConfigurationFolderPerXdg) {
  TempDir scratch;
  std::filesystem::create_directories(scratch.File("cafe/a"));
  std::filesystem::create_directories(scratch.File("cafe/b"));
  std::filesystem::create_directory_symlink(scratch.File("cafe/a"), scratch.File("link"));
  ScopedEnv xdg("XDG_CONFIG_HOME", scratch.File("xdg").c_str());

  auto a = InstallationKeyPath(scratch.File("cafe/a"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->rfind(scratch.File("xdg/tidewell/config-key-"), 0), 0u) << *a;
  // Sixteen characters follow the fixed prefix, whatever the length of the folder's name.
  EXPECT_EQ(a->size(), scratch.File("xdg/tidewell/config-key-").size() + 16);
  for (const std::string& spelling : {scratch.File("cafe/a/"), scratch.File("cafe/b/../a"), scratch.File("link")})
    EXPECT_EQ(InstallationKeyPath(spelling).value_or(""), *a) << spelling;
  EXPECT_NE(InstallationKeyPath(scratch.File("cafe/b")).value_or(""), *a);

  // An unset, empty or relative XDG_CONFIG_HOME: ~/.config.
  ScopedEnv home("HOME", scratch.File("home").c_str());
  // The cast gives all three elements one type; a bare nullptr beside string literals would leave
  // the list's type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/xdg"}) {
    // Ends with each pass, which puts the outer XDG_CONFIG_HOME back before the next value is
    // tried.
    ScopedEnv other("XDG_CONFIG_HOME", value);
    auto path = InstallationKeyPath(scratch.File("cafe/a"));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->rfind(scratch.File("home/.config/tidewell/config-key-"), 0), 0u) << *path;
  }
}

TEST(InstallationKey, NewKeysAre36RandomCharactersOfTheAlphabetAndKeyFilesAreChecked) {
  std::set<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    auto key = NewInstallationKey();
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 36u);
    EXPECT_EQ(key->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 64u);

  // One line ending, \n or \r\n, may follow the 36 characters. The rows that swap the last
  // character for a tab or a byte above ASCII keep the length right, so it is the alphabet that
  // refuses them.
  const std::string key(36, 'k');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {key, true},          {key + "\n", true},
      {key + "\r\n", true}, {key.substr(1), false},
      {key + "x", false},   {key.substr(1) + "\t", false},
      {"", false},          {key.substr(1) + "\xe9", false},
  };
  for (const auto& c : cases) {
    auto r = InstallationKeyFromText(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, key);
    } else {
      EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
    }
  }
}

TEST(KeepInstallationKey, MakesTheFoldersForThisUserAloneAndNarrowsOneThatWasThere) {
  TempDir scratch;
  const std::string key(36, 'k');
  // Missing folders above it are made too; a folder of that name made earlier with wider rights.
  for (bool folder_there : {false, true}) {
    SCOPED_TRACE(folder_there);
    const std::string folder = scratch.File(folder_there ? "there/tidewell" : "missing/xdg/tidewell");
    if (folder_there) {
      // The mode is set with chmod because the one create_directories leaves depends on the umask.
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
    }
    ASSERT_TRUE(KeepInstallationKey(folder + "/config-key-0", key).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder + "/config-key-0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadInstallationKey(folder + "/config-key-0").value_or(""), key);
  }
  auto missing = ReadInstallationKey(scratch.File("none/config-key-0"));
  ASSERT_FALSE(missing.has_value());
  // A key file that is not there can be told from one that is there but unusable, which fails as
  // invalid input.
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace tidewell
