#include "setup/platform/linux/xdg_autostart.h"
#include "setup/platform/windows/run_command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "support/temp_dir.h"
#include "support/text_case.h"

namespace tidewell {

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one test and puts it back afterwards.
class EnvOverride {
 public:
  // Keeps the name as a bare pointer, so it has to outlive the object, as string literals do. The
  // old value is copied before the variable is changed.
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The order of directory_iterator is unspecified; that does no harm as long as callers expect at
// most one name.
std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

TEST(DesktopExecQuote, QuotesThePathSoTheLauncherRunsExactlyThatFile) {
  const TextCase cases[] = {
      {"/opt/tidewell/tidewell", R"("/opt/tidewell/tidewell")"},
      {"/home/前台/Tide Well/tidewell", R"("/home/前台/Tide Well/tidewell")"},
      // A quote gets a backslash for the argument, and that backslash is doubled for the value.
      {R"(/opt/say "hi"/tidewell)", R"("/opt/say \\"hi\\"/tidewell")"},
      // A literal backslash ends up as four.
      {R"(/opt/a\b/tidewell)", R"("/opt/a\\\\b/tidewell")"},
      {"/opt/$HOME/`id`/tidewell", R"("/opt/\\$HOME/\\`id\\`/tidewell")"},
      {"/opt/100%/%f/tidewell", R"("/opt/100%%/%%f/tidewell")"},
      // Shell-reserved characters are plain inside the quotes.
      {"/opt/it's;&|<>*?#()~/tidewell", R"("/opt/it's;&|<>*?#()~/tidewell")"},
      {"/opt/a\nb\tc/tidewell", R"("/opt/a\nb\tc/tidewell")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecQuote(c.in), c.out) << c.in;
}

TEST(DesktopStringValue, EscapesBackslashesControlsAndOuterBlanks) {
  const TextCase cases[] = {
      {"/opt/Tide Well", "/opt/Tide Well"},
      {R"(/opt/a\b)", R"(/opt/a\\b)"},
      {"/opt/a\nb\r\tc", R"(/opt/a\nb\r\tc)"},
      {" /opt/x ", R"(\s/opt/x\s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopStringValue(c.in), c.out) << c.in;
}

TEST(AutostartDesktopEntry, StartsTheExecutableInItsOwnDirectory) {
  // Path is a plain string value, so its quotes stay as they are, while Exec also passes through
  // argument quoting.
  EXPECT_EQ(AutostartDesktopEntry(R"(/home/ana/Tide "Well" 2/tidewell)"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tidewell\n"
            "Path=/home/ana/Tide \"Well\" 2\n"
            "Exec=\"/home/ana/Tide \\\\\"Well\\\\\" 2/tidewell\"\n");
  // The single backslash of the directory becomes two in Path and four in Exec; the C++ literals
  // below double each of them once more.
  EXPECT_EQ(AutostartDesktopEntry(R"(/srv/a\b/tidewell)"),
            "[Desktop Entry]\nType=Application\nName=Tidewell\n"
            "Path=/srv/a\\\\b\n"
            "Exec=\"/srv/a\\\\\\\\b/tidewell\"\n");
}

TEST(WindowsRunCommandLine, ChangesToTheProgramsDirectoryAndStartsIt) {
  const TextCase cases[] = {
      {R"(C:\Tidewell\tidewell.exe)", R"(cmd /c "cd /d "C:\Tidewell" && start "" "C:\Tidewell\tidewell.exe"")"},
      {R"(C:\Program Files\Tide "Well"\tidewell.exe)",
       R"(cmd /c "cd /d "C:\Program Files\Tide \"Well\"" && start "" "C:\Program Files\Tide \"Well\"\tidewell.exe"")"},
      {R"(D:\tidewell.exe)", R"(cmd /c "cd /d "D:\" && start "" "D:\tidewell.exe"")"},
      {R"(\\cafe-nas\apps\tidewell.exe)",
       R"(cmd /c "cd /d "\\cafe-nas\apps" && start "" "\\cafe-nas\apps\tidewell.exe"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsRunCommandLine(c.in), c.out) << c.in;
}

TEST(AutostartDirectory, FollowsXdgConfigHomeElseHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> dir;  // nullopt: no directory can be named
  } cases[] = {
      {"/cfg", "/home/ana", "/cfg/autostart"},          {std::nullopt, "/home/ana", "/home/ana/.config/autostart"},
      {"", "/home/ana", "/home/ana/.config/autostart"}, {"relative/cfg", "/home/ana", "/home/ana/.config/autostart"},
      {std::nullopt, std::nullopt, std::nullopt},       {"relative/cfg", "also/relative", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvOverride xdg("XDG_CONFIG_HOME", c.xdg);
    EnvOverride home("HOME", c.home);
    auto dir = AutostartDirectory();
    if (c.dir) {
      ASSERT_TRUE(dir.has_value()) << c.xdg.value_or("(unset)");
      EXPECT_EQ(*dir, *c.dir);
    } else {
      EXPECT_FALSE(dir.has_value()) << c.xdg.value_or("(unset)");
    }
  }
}

TEST(AutostartEntryFile, IsWrittenWholeIntoMissingDirectoriesAndReplacedOnTheNextSave) {
  TempDir scratch;
  std::string dir = scratch.Path() + "/new config/autostart";
  ASSERT_TRUE(WriteAutostartEntry(dir, "/opt/old place/tidewell").has_value());
  ASSERT_TRUE(WriteAutostartEntry(dir, R"(/opt/new "place"/tidewell)").has_value());

  std::string file = dir + "/Tidewell.desktop";
  EXPECT_EQ(ReadWholeFile(file).value(), AutostartDesktopEntry(R"(/opt/new "place"/tidewell)"));
  EXPECT_EQ(EntriesOf(dir), std::vector<std::string>{"Tidewell.desktop"}) << "no temporary file left";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(AutostartEntryFile, RemovalIsQuietWhenThereIsNoEntry) {
  TempDir scratch;
  ASSERT_TRUE(WriteAutostartEntry(scratch.Path(), "/opt/tidewell/tidewell").has_value());
  EXPECT_TRUE(RemoveAutostartEntry(scratch.Path()).has_value());
  EXPECT_TRUE(EntriesOf(scratch.Path()).empty());
  EXPECT_TRUE(RemoveAutostartEntry(scratch.Path()).has_value());
  EXPECT_TRUE(RemoveAutostartEntry(scratch.Path() + "/never/made").has_value());
}

TEST(AutostartEntryFile, WritingFailsWhereTheDirectoryCannotBeMade) {
  TempDir scratch;
  std::string blocker = scratch.Path() + "/config";
  ASSERT_TRUE(ReplaceFileDurably(blocker, blocker + ".tmp", "a file, not a directory", 0600, "").has_value());
  EXPECT_FALSE(WriteAutostartEntry(blocker + "/autostart", "/opt/tidewell/tidewell").has_value());
}

TEST(SetRunAtStartup, RegistersTheRunningExecutableAndSwitchesOff) {
  TempDir scratch;
  EnvOverride xdg("XDG_CONFIG_HOME", scratch.Path());
  std::string file = scratch.Path() + "/autostart/Tidewell.desktop";

  ASSERT_TRUE(SetRunAtStartup(true).has_value());
  auto written = ReadWholeFile(file);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(*written, AutostartDesktopEntry(ExecutablePath().value()));

  EXPECT_TRUE(SetRunAtStartup(false).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(SetRunAtStartup(false).has_value()) << "nothing there to remove is no failure";
  EXPECT_EQ(EntriesOf(scratch.Path() + "/autostart"), std::vector<std::string>{});
}

TEST(SetRunAtStartup, SaysWhyWhenNoEntryCanBeWritten) {
  TempDir scratch;
  std::string blocker = scratch.Path() + "/config";
  ASSERT_TRUE(ReplaceFileDurably(blocker, blocker + ".tmp", "x", 0600, "").has_value());
  {
    EnvOverride xdg("XDG_CONFIG_HOME", blocker);
    auto written = SetRunAtStartup(true);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().Message().find(blocker + "/autostart"), std::string::npos) << written.error().Message();
    // Removing reaches nothing under a file: there is no entry, so nothing fails.
    EXPECT_TRUE(SetRunAtStartup(false).has_value());
  }
  {
    EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvOverride home("HOME", std::nullopt);
    auto written = SetRunAtStartup(true);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message(), "找不到用户配置目录");
  }
  EXPECT_EQ(ReadWholeFile(blocker).value(), "x");
  EXPECT_EQ(EntriesOf(scratch.Path()), std::vector<std::string>{"config"});
}

}  // namespace tidewell
