/*
 * Exercises ProfileStore, which keeps customers' profiles encrypted in a folder and finds them
 * again by identity number and name. The fixture holds one folder, one stepped clock and one
 * decoded profile; opening a second store over the same folder stands for a restart of the
 * program. Tests keep profiles, move the clock or tamper with the files, then look both at what
 * Find returns and at which record files remain. They cover secrecy, damaged records, interrupted
 * writes, and the bounds on count and age. HmacSha256 is checked on its own against known values.
 */
#include "display/profile_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "common/json_writer.h"
#include "config/crypto.h"
#include "sources/reply_codec.h"
#include "support/fake_display_sources.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
constexpr auto kDay = hours(24);
constexpr const char* kPassphrase = "installation-key-of-this-cafe-000001";

struct Customer {
  std::string paper_id;
  std::string real_name;
};
// Tests refer to these by index, and those that keep them in this order with the clock advancing
// rely on index 0 being the oldest.
const Customer kCustomers[] = {
    {"110101199003071234", "王小明"}, {"44030519851112002X", "李秀英"}, {"320102200001010011", "赵德柱"},
    {"510104197706063318", "陈美玲"}, {"210203199912129876", "周建国"},
};

// The whole profile as text, so that two profiles compare field by field.
std::string Written(const ProfileResponse& profile) {
  // Goes through WriteProfileData, so a field that function leaves out would not be compared
  // either.
  JsonWriter w;
  w.BeginObject().Key("success").Boolean(profile.success).Key("data");
  WriteProfileData(w, profile.data);
  w.Key("message").String(profile.message).EndObject();
  return w.Take();
}

ProfileResponse ProfileWithPeriod(const ProfileResponse& base, int64_t period) {
  // The period serves as a version mark: tests give otherwise equal profiles different numbers to
  // see which one was kept.
  ProfileResponse p = base;
  p.data.analysis_period = period;
  return p;
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so tests can take a filled
    // profile_ for granted.
    auto decoded = DecodeProfileResponse(FixtureText("profile_reply.json"));
    // The message is set by hand below so that it, too, has a known text to look for in the
    // folder.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    profile_ = std::move(*decoded);
    profile_.message = "画像来自后台";
  }

  // Every store opened here shares folder_ and clock_. On failure it records the error and returns
  // null, so callers assert on the pointer before using it.
  std::unique_ptr<ProfileStore> OpenStore(ProfileKeepLimits limits = {}, const std::string& passphrase = kPassphrase) {
    auto store = ProfileStore::Open(folder_, passphrase, limits, clock_);
    EXPECT_TRUE(store.has_value()) << store.error().Message();
    return store ? std::move(*store) : nullptr;
  }

  // The stepped clock's time to the second: what a store gives back is to the millisecond.
  std::chrono::system_clock::time_point Now() const {
    // Whole seconds lose nothing at millisecond precision, so a fetch time can be compared for
    // equality after a round trip through the store.
    return std::chrono::floor<std::chrono::seconds>(clock_->WallNow());
  }

  void KeepNow(ProfileStore& store, const Customer& c, const ProfileResponse& profile) {
    // The assertion below returns from this helper only; the calling test goes on, already marked
    // as failed.
    auto kept = store.Keep(c.paper_id, c.real_name, profile, Now());
    ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  }

  bool Found(ProfileStore& store, const Customer& c) { return store.Find(c.paper_id, c.real_name).has_value(); }

  std::vector<std::string> RecordFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception. The
    // listing order is unspecified, so callers must not rely on it.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
      if (entry.path().extension() == ".profile") names.push_back(entry.path().string());
    return names;
  }

  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it. The folder does not exist yet at
  // this point; a test creates it itself or leaves that to the store.
  std::string folder_ = dir_.File("kept");
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  ProfileResponse profile_;
};

TEST(HmacSha256, MatchesTheKnownValues) {
  struct Case {
    std::string key;
    std::string message;
    const char* hex;
  } cases[] = {
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    std::string hex;
    for (unsigned char b : HmacSha256(c.key, c.message)) {
      // High half first: the byte 0x5b becomes "5b".
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.message;
  }
}

TEST_F(ProfileStoreTest, KeptProfileReadsBackTheSameAfterAReopen) {
  // Equal to the time KeepNow will pass, since the clock is not advanced in this test.
  const auto fetched = Now();
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
    auto found = store->Find(kCustomers[0].paper_id, kCustomers[0].real_name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Written(found->profile), Written(profile_));
  }
  // The first store is gone by now, so what is found here must have come from the folder.
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  auto found = store->Find(kCustomers[0].paper_id, kCustomers[0].real_name);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Written(found->profile), Written(profile_));
  EXPECT_EQ(found->fetched_at, fetched);
  // Only this identity number with this name is this customer.
  EXPECT_FALSE(store->Find(kCustomers[0].paper_id, kCustomers[1].real_name).has_value());
  EXPECT_FALSE(store->Find(kCustomers[1].paper_id, kCustomers[0].real_name).has_value());
}

TEST_F(ProfileStoreTest, TheFolderNamesNoCustomerAndShowsNoProfileText) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  for (int i = 0; i < 3; ++i) KeepNow(*store, kCustomers[i], profile_);

  std::vector<std::string> needles;
  for (int i = 0; i < 3; ++i) needles.insert(needles.end(), {kCustomers[i].paper_id, kCustomers[i].real_name});
  // Texts of the profile itself, each of which the kept profile does hold.
  for (const char* text : {"张三", "138****0000", "黄金会员", "夜猫子", "电竞区", "英雄联盟", "画像来自后台"}) {
    // Makes sure the search below means something: a text the profile does not hold would be
    // absent from the folder in any case.
    ASSERT_NE(Written(profile_).find(text), std::string::npos) << text;
    needles.push_back(text);
  }
  std::string bytes;  // every name and every byte under the folder
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    // Names count as well as contents, because a file named after a customer would give that
    // customer away without being opened.
    bytes += entry.path().filename().string() + "\n";
    if (!entry.is_regular_file()) continue;
    ++files;
    auto content = ReadWholeFile(entry.path().string());
    ASSERT_TRUE(content.has_value());
    bytes += *content;
  }
  EXPECT_EQ(files, 4u);  // three records and the seal-check
  for (const std::string& needle : needles) EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;
}

TEST_F(ProfileStoreTest, FolderIsThisUsersAloneAndOneThatIsNotAFolderIsStartedAfresh) {
  // A folder there already, open to everyone, with a file that is not the store's.
  std::filesystem::create_directory(folder_);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_TRUE(ReplaceFileDurably(folder_ + "/notes.txt", folder_ + "/notes.tmp", "x", 0644, "").has_value());
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits. The folder
  // began as 0755, so the store must have narrowed it.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(RecordFiles().size(), 1u);
  ASSERT_EQ(::stat(RecordFiles()[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Opening and keeping must leave files alone that the store did not write.
  EXPECT_TRUE(FileExists(folder_ + "/notes.txt"));

  // A plain file where the folder should be.
  std::filesystem::remove_all(folder_);
  ASSERT_TRUE(ReplaceFileDurably(folder_, folder_ + ".tmp", "not a folder", 0600, "").has_value());
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  KeepNow(*store, kCustomers[0], profile_);
  // The plain file gave way to a folder, and the store works as it does after a normal start.
  EXPECT_TRUE(Found(*store, kCustomers[0]));
  EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

TEST_F(ProfileStoreTest, AnotherPassphraseFindsNothingAndStartsAfresh) {
  std::string first_name;
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
    first_name = RecordFiles().at(0);
  }
  {
    auto store = OpenStore({}, "another-installation-key");
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(Found(*store, kCustomers[0]));
    // Opening under a different key removes the records it cannot read, instead of leaving them
    // until the age bound.
    EXPECT_TRUE(RecordFiles().empty());
    KeepNow(*store, kCustomers[0], profile_);
    EXPECT_TRUE(Found(*store, kCustomers[0]));
    // The name comes of the key too: without it, a list of identity numbers would find anyone's.
    EXPECT_NE(RecordFiles().at(0), first_name);
  }
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  // Going back to the first key brings nothing back: its record was removed by the second store,
  // and the second store's own record is removed by this opening.
  EXPECT_FALSE(Found(*store, kCustomers[0]));
  EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(ProfileStoreTest, ARecordThatDoesNotReadBackIsSkippedAndRemoved) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& own, const std::string& other)> damaged;
  } cases[] = {
      {"cut short", [](const std::string& own, const std::string&) { return own.substr(0, own.size() / 2); }},
      {"emptied", [](const std::string&, const std::string&) { return std::string(); }},
      {"sealed under another key",
       [](const std::string&, const std::string&) {
         // Properly sealed data, but under a key that is not the store's, so this row tests the
         // key rather than a broken format.
         return EncryptData("tidewell kept profile 1\n", "other").value();
       }},
      {"another customer's record under its name", [](const std::string&, const std::string& other) { return other; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before leaves the second customer's record behind; without a fresh folder the count
    // of two would not hold.
    std::filesystem::remove_all(folder_);
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
    // Taken while there is a single record. Once there are two, the listing order does not tell
    // whose is whose, so the other path is found by exclusion.
    const std::string own_path = RecordFiles().at(0);
    KeepNow(*store, kCustomers[1], profile_);
    const auto files = RecordFiles();
    ASSERT_EQ(files.size(), 2u);
    const std::string other_path = files[0] == own_path ? files[1] : files[0];

    const std::string damaged = c.damaged(ReadWholeFile(own_path).value(), ReadWholeFile(other_path).value());
    // The store stays open while its file is swapped, so the lookup below has to go by the bytes
    // on disk and not by a copy in memory.
    ASSERT_TRUE(ReplaceFileDurably(own_path, own_path + ".x", damaged, 0600, "").has_value());
    EXPECT_FALSE(Found(*store, kCustomers[0]));
    // Checked after the lookup on purpose: it is Find that meets the damaged record and removes
    // it.
    EXPECT_FALSE(FileExists(own_path));
    EXPECT_TRUE(Found(*store, kCustomers[1]));
  }
}

TEST_F(ProfileStoreTest, APowerCutBetweenTheNewRecordAndTheOldOnesRemovalLeavesTheNewer) {
  // Every customer's earlier record, as the stop left it: whichever of the two the folder lists
  // first, the newer one must stay.
  std::vector<std::pair<std::string, std::string>> earlier_records;  // path, bytes
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    for (const Customer& c : kCustomers) {
      // The listing before and after each Keep differs by the new record, which ties a path to its
      // bytes without knowing how names are formed.
      const auto before = RecordFiles();
      KeepNow(*store, c, ProfileWithPeriod(profile_, 1));
      for (const std::string& path : RecordFiles())
        if (std::find(before.begin(), before.end(), path) == before.end())
          earlier_records.emplace_back(path, ReadWholeFile(path).value());
    }
    // Gives the second round later fetch times, so there is a newer record for each customer to
    // prefer.
    clock_->Advance(minutes(5));
    // Replaces the first round's files; their bytes were saved above so that they can be put back.
    for (const Customer& c : kCustomers) KeepNow(*store, c, ProfileWithPeriod(profile_, 2));
  }
  ASSERT_EQ(earlier_records.size(), std::size(kCustomers));
  // Puts the old records back beside the new ones. The two rounds use different file names, so
  // nothing newer is overwritten.
  for (const auto& [path, bytes] : earlier_records)
    ASSERT_TRUE(ReplaceFileDurably(path, path + ".x", bytes, 0600, "").has_value());
  // And a write never finished.
  const std::string unfinished = earlier_records[0].first + ".tmp";
  // The leftover has the .tmp ending, so RecordFiles does not count it; its removal needs the
  // separate check at the end.
  ASSERT_TRUE(ReplaceFileDurably(unfinished, unfinished + ".x", "half", 0600, "").has_value());

  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  for (const Customer& c : kCustomers) {
    auto found = store->Find(c.paper_id, c.real_name);
    ASSERT_TRUE(found.has_value()) << c.real_name;
    EXPECT_EQ(found->profile.data.analysis_period, 2) << c.real_name;
  }
  // One record per customer remains, so the duplicates were removed from the folder and not merely
  // passed over in lookups.
  EXPECT_EQ(RecordFiles().size(), std::size(kCustomers));
  for (const auto& [path, bytes] : earlier_records) EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(unfinished));
}

TEST_F(ProfileStoreTest, KeepsTheNewerFetchOfACustomerOnly) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  const auto earlier = Now();
  clock_->Advance(minutes(1));
  const auto later = Now();
  const Customer& c = kCustomers[0];
  // Fetch times are passed in explicitly, so the order of the Keep calls and the order of the
  // fetches can differ.
  ASSERT_TRUE(store->Keep(c.paper_id, c.real_name, ProfileWithPeriod(profile_, 1), earlier).has_value());
  ASSERT_TRUE(store->Keep(c.paper_id, c.real_name, ProfileWithPeriod(profile_, 2), later).has_value());
  // A slow fetch that began first and ended last.
  ASSERT_TRUE(store->Keep(c.paper_id, c.real_name, ProfileWithPeriod(profile_, 3), earlier).has_value());
  auto found = store->Find(c.paper_id, c.real_name);
  ASSERT_TRUE(found.has_value());
  // The third Keep reported success, yet its older fetch did not displace the second one. Going by
  // call order would give 3 here.
  EXPECT_EQ(found->profile.data.analysis_period, 2);
  EXPECT_EQ(found->fetched_at, later);
  EXPECT_EQ(RecordFiles().size(), 1u);
}

TEST_F(ProfileStoreTest, PastTheCountTheLongestFetchedGoFirst) {
  {
    auto store = OpenStore({.max_count = 3});
    ASSERT_NE(store, nullptr);
    for (const Customer& c : kCustomers) {
      KeepNow(*store, c, profile_);
      // Separate fetch times make the order of removal certain; equal ones would leave open who
      // goes first.
      clock_->Advance(minutes(1));
    }
    EXPECT_EQ(RecordFiles().size(), 3u);
    // Five kept under a bound of three: customers 0 and 1 are gone, 2 to 4 remain.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Found(*store, kCustomers[i]), i >= 2) << i;
  }
  // A lower bound at the next start.
  auto store = OpenStore({.max_count = 2});
  ASSERT_NE(store, nullptr);
  // The new bound applies on opening, before any Keep: customer 2, now the oldest, is removed.
  EXPECT_EQ(RecordFiles().size(), 2u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Found(*store, kCustomers[i]), i >= 3) << i;
}

TEST_F(ProfileStoreTest, AFetchPastTheAgeBoundIsNotKept) {
  struct Case {
    std::chrono::system_clock::duration fetched_from_now;
    bool kept;
  } cases[] = {
      {-29 * kDay, true},
      {-31 * kDay, false},
      {hours(1), true},  // a clock a little behind the one that fetched
      {31 * kDay, false},
  };
  auto store = OpenStore({.max_days = 30});
  ASSERT_NE(store, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Customer& c = kCustomers[i];
    // Leaving a profile out because of its age is not an error, so Keep must succeed in every row.
    // Each row has its own customer, so no earlier record can influence the result.
    ASSERT_TRUE(store->Keep(c.paper_id, c.real_name, profile_, Now() + cases[i].fetched_from_now).has_value());
    EXPECT_EQ(Found(*store, c), cases[i].kept) << i;
  }
}

TEST_F(ProfileStoreTest, ARecordThatAgesPastTheBoundIsNeverFoundAndIsRemoved) {
  {
    auto store = OpenStore({.max_days = 30});
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
    clock_->Advance(20 * kDay);
    KeepNow(*store, kCustomers[1], profile_);
    // The first customer's record is now 31 days old, past the bound of 30, while the second's is
    // 11 days old.
    clock_->Advance(11 * kDay);
    EXPECT_FALSE(Found(*store, kCustomers[0]));
    EXPECT_EQ(RecordFiles().size(), 1u);
    EXPECT_TRUE(Found(*store, kCustomers[1]));
  }
  // Aged while the program was not running: removed at the start, from the names alone.
  clock_->Advance(20 * kDay);
  auto store = OpenStore({.max_days = 30});
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(RecordFiles().empty());
  // The second record has reached 11 + 20 = 31 days, so it is gone as well.
  EXPECT_FALSE(Found(*store, kCustomers[1]));
}

TEST_F(ProfileStoreTest, NoDaysToKeepKeepsNothingAndRemovesTheFolder) {
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    KeepNow(*store, kCustomers[0], profile_);
  }
  auto store = OpenStore({.max_days = 0});
  ASSERT_NE(store, nullptr);
  // Zero days turns keeping off, and what an earlier run kept goes with the folder when the store
  // opens.
  EXPECT_FALSE(FileExists(folder_));
  // Still succeeds: with keeping off the call does nothing, and callers need not treat that as a
  // special case. It must not create the folder again either.
  KeepNow(*store, kCustomers[0], profile_);
  EXPECT_FALSE(Found(*store, kCustomers[0]));
  EXPECT_FALSE(FileExists(folder_));
}

TEST_F(ProfileStoreTest, ForgetRemovesThatCustomerOnly) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  KeepNow(*store, kCustomers[0], profile_);
  KeepNow(*store, kCustomers[1], profile_);
  store->Forget(kCustomers[0].paper_id, kCustomers[0].real_name);
  store->Forget(kCustomers[2].paper_id, kCustomers[2].real_name);  // never kept
  EXPECT_FALSE(Found(*store, kCustomers[0]));
  EXPECT_TRUE(Found(*store, kCustomers[1]));
  // Forgetting removes the file itself, and forgetting a customer who was never kept disturbs
  // nobody else's record.
  EXPECT_EQ(RecordFiles().size(), 1u);
}

}  // namespace

}  // namespace tidewell
