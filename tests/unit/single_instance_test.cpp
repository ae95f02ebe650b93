#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace tidewell {

TEST(InstallationClaimName, SameForEverySpellingOfOneFolderAndDifferentForAnother) {
  const std::string name = InstallationClaimName("C:\\Programs\\Tidewell");
  EXPECT_TRUE(std::regex_match(name, std::regex("Tidewell-[0-9a-f]{16}"))) << name;
  for (const char* same :
       {"c:\\programs\\tidewell", "C:/Programs/Tidewell", "C:\\Programs\\Tidewell\\", "c:/PROGRAMS/TIDEWELL/"}) {
    EXPECT_EQ(InstallationClaimName(same), name) << same;
  }
  for (const char* other :
       {"C:\\Programs\\Tidewell2", "D:\\Programs\\Tidewell", "C:\\Programs\\Tide well", "C:\\Programs"}) {
    EXPECT_NE(InstallationClaimName(other), name) << other;
  }
  EXPECT_EQ(InstallationClaimName("C:\\网吧\\潮汐"), InstallationClaimName("c:/网吧/潮汐/"));
  EXPECT_NE(InstallationClaimName("C:\\网吧\\潮汐"), InstallationClaimName("C:\\网吧\\潮汐二"));
}

TEST(InstallationClaim, OneHolderPerFolderUntilItLetsGo) {
  TempDir one;
  TempDir two;
  auto first = InstallationClaim::Claim(one.Path());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(first->Held());

  // The flock belongs to the open file, so a second claim from this process is refused as
  // another process's would be, and names the holder.
  auto again = InstallationClaim::Claim(one.Path());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->Held());
  EXPECT_EQ(again->HolderProcessId(), ::getpid());

  auto elsewhere = InstallationClaim::Claim(two.Path());
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->Held());

  first->Release();
  auto after = InstallationClaim::Claim(one.Path());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->Held());
}

TEST(InstallationClaim, FolderWithoutRoomForTheLockIsAnError) {
  TempDir dir;
  auto claim = InstallationClaim::Claim(dir.File("missing"));
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().Message(), "open " + dir.File("missing") + "/tidewell.lock: No such file or directory");
}

}  // namespace tidewell
