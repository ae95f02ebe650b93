#pragma once
// The profiles shown, kept on this PC so that a returning customer's last profile can be shown
// at once when the back office cannot be reached, with the time it was fetched.
//
// One folder, this user's alone. Each customer's profile is one file, sealed with AES-256-GCM
// under the installation's passphrase (config/crypto.h) and named after a keyed hash of the
// identity number and name, so nothing in the folder names a customer or shows what their
// profile says:
//
//   seal-check                        "tidewell kept profiles 1", sealed: tells at the start
//                                     whether the folder was sealed under this passphrase
//   <64 hex digits>-<ms>.profile      a record: HMAC-SHA256 of the identity under the index key,
//                                     then the fetch time in milliseconds since 1970 (UTC)
//
// The index key is HMAC-SHA256 of a fixed text under the sealing key (SHA-256 of the passphrase),
// so it is never the sealing key itself. A record's sealed bytes hold "tidewell kept profile 1",
// its hash and its fetch time a line each, then the profile as the back office's JSON reply (read
// back by the reply's own decoder); a record renamed to another customer's name, or to another
// time, no longer matches what it holds and is dropped. The fetch time in the name lets the bounds
// be kept from a listing of the folder, without opening a record.
//
// Every file is written to a temporary name, flushed and renamed (ReplaceFileDurably), so a
// power cut leaves either the old record or the new one. A record that cannot be read back (cut
// short, sealed under another key, damaged) is removed when it is asked for; a folder sealed under
// another passphrase, or without its seal-check, is emptied at the start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/mutex.h"
#include "common/clock.h"
#include "sources/profile_model.h"

namespace tidewell {

// The store's folder beside the configuration file.
inline constexpr const char* kKeptProfilesFolder = "profiles";

struct ProfileKeepLimits {
  size_t max_count = 5000;  // customers kept; past it the longest-fetched go first
  int64_t max_days = 30;    // age of a record past which it is never shown; 0 keeps nothing
};

struct KeptProfile {
  ProfileResponse profile;
  std::chrono::system_clock::time_point fetched_at;  // to the millisecond
};

class ProfileStore {
 public:
  // The store in `folder`, made for this user alone (mode 0700 on Linux, a protected list that
  // grants only the user and the system on Windows), sealed under `passphrase`. With `max_days`
  // or `max_count` 0 nothing is kept and the store's files and its folder are removed. A folder
  // that cannot be made or narrowed to this user is an error; one that is not ours to read (not
  // a folder, sealed under another passphrase) is started afresh.
  static Result<std::unique_ptr<ProfileStore>> Open(std::string folder, std::string passphrase,
                                                    ProfileKeepLimits limits, std::shared_ptr<Clock> clock);

  // The profile last kept for this customer; nothing when there is none, when it is older than
  // `max_days` (or that far ahead of the clock), or when it cannot be read back, and then the
  // record is removed.
  std::optional<KeptProfile> Find(std::string_view paper_id, std::string_view real_name) EXCLUDES(lock_);
  // Keeps `profile` as this customer's, in place of an earlier one; one fetched before the kept
  // one (a slow fetch finishing late) or already past the age bound is not kept. Then the records
  // past the bounds are removed, the longest-fetched first.
  Result<> Keep(std::string_view paper_id, std::string_view real_name, const ProfileResponse& profile,
                std::chrono::system_clock::time_point fetched_at) EXCLUDES(lock_);
  // Removes the customer's record: the back office said they are not a member any more.
  void Forget(std::string_view paper_id, std::string_view real_name) EXCLUDES(lock_);

 private:
  struct Entry {
    int64_t fetched_ms = 0;
    std::string file_name;
  };

  ProfileStore(std::string folder, std::string passphrase, std::string index_key, ProfileKeepLimits limits,
               std::shared_ptr<Clock> clock);

  bool Disabled() const { return limits_.max_days <= 0 || limits_.max_count == 0; }
  std::string KeyOf(std::string_view paper_id, std::string_view real_name) const;
  bool Stale(int64_t fetched_ms) const;
  std::string PathOf(const std::string& file_name) const { return folder_ + "/" + file_name; }

  // Builds the index from the folder's listing: the newest record of each key, the rest removed.
  void LoadIndex() EXCLUDES(lock_);
  void Insert(const std::string& key, Entry entry) REQUIRES(lock_);
  void Drop(const std::string& key) REQUIRES(lock_);
  void DropPastBounds() REQUIRES(lock_);

  const std::string folder_;
  const std::string passphrase_;
  const std::string index_key_;  // the key of the hash that names the records
  const ProfileKeepLimits limits_;
  const std::shared_ptr<Clock> clock_;

  Mutex lock_;
  std::map<std::string, Entry> entries_ GUARDED_BY(lock_);              // by key
  std::set<std::pair<int64_t, std::string>> by_age_ GUARDED_BY(lock_);  // (fetched_ms, key)
};

// HMAC-SHA256 of `message` under `key`, built on the SHA-256 of config/crypto.h: 32 bytes.
std::string HmacSha256(std::string_view key, std::string_view message);

}  // namespace tidewell
