#include "display/profile_store.h"

#include <charconv>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "common/file_io.h"
#include "common/json_writer.h"
#include "config/crypto.h"
#include "display/private_folder.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {

constexpr size_t kDigestSize = 32;
constexpr size_t kKeyHexSize = 2 * kDigestSize;
constexpr int64_t kMillisecondsPerDay = 86'400'000;
// Sixteen digits reach past the year 300,000; a longer time in a name is not one of ours.
constexpr size_t kMaxTimeDigits = 16;

constexpr std::string_view kSealCheckName = "seal-check";
constexpr std::string_view kSealCheckText = "tidewell kept profiles 1";
constexpr std::string_view kRecordSuffix = ".profile";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kRecordHeader = "tidewell kept profile 1\n";
// What the index key is derived for, so that it is never the sealing key itself.
constexpr std::string_view kIndexKeyPurpose = "tidewell kept profiles: the index of records";

// Paths in UTF-8 as the rest of the program has them; a folder named in Chinese stays intact on
// Windows too, where a plain std::string would be read in the ANSI code page.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FileNameOf(const std::filesystem::directory_entry& entry) {
  const std::u8string name = entry.path().filename().u8string();
  return std::string(name.begin(), name.end());
}

// The names of the files in `folder`; none when it cannot be listed.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(FsPath(folder), error), end; !error && it != end; it.increment(error))
    names.push_back(FileNameOf(*it));
  return names;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

bool IsKey(std::string_view text) {
  if (text.size() != kKeyHexSize) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<int64_t> ParseTime(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxTimeDigits) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return std::nullopt;
  return value;
}

std::string RecordName(const std::string& key, int64_t fetched_ms) {
  return key + "-" + std::to_string(fetched_ms) + std::string(kRecordSuffix);
}

struct RecordNameParts {
  std::string key;
  int64_t fetched_ms = 0;
};

std::optional<RecordNameParts> ParseRecordName(std::string_view name) {
  if (!name.ends_with(kRecordSuffix)) return std::nullopt;
  name.remove_suffix(kRecordSuffix.size());
  if (name.size() <= kKeyHexSize + 1 || name[kKeyHexSize] != '-' || !IsKey(name.substr(0, kKeyHexSize)))
    return std::nullopt;
  auto ms = ParseTime(name.substr(kKeyHexSize + 1));
  if (!ms) return std::nullopt;
  return RecordNameParts{std::string(name.substr(0, kKeyHexSize)), *ms};
}

// The names this store writes, and nothing else: only these are ever removed from the folder,
// which may have been given as one that holds other things too.
bool IsStoreFile(std::string_view name) {
  if (name.ends_with(kTemporarySuffix)) name.remove_suffix(kTemporarySuffix.size());
  return name == kSealCheckName || name.ends_with(kRecordSuffix);
}

// Removes the store's files from `folder`, the seal-check first: a power cut half-way leaves a
// folder without it, which the next start empties again.
void EmptyFolder(const std::string& folder) {
  RemoveFile(folder + "/" + std::string(kSealCheckName));
  for (const std::string& name : ListFolder(folder))
    if (IsStoreFile(name)) RemoveFile(folder + "/" + name);
}

bool IsPlainFolder(const std::string& folder) {
  std::error_code error;
  return std::filesystem::symlink_status(FsPath(folder), error).type() == std::filesystem::file_type::directory;
}

bool SealCheckHolds(const std::string& folder, std::string_view passphrase) {
  auto sealed = ReadWholeFile(folder + "/" + std::string(kSealCheckName));
  if (!sealed) return false;
  auto text = DecryptData(*sealed, passphrase);
  return text && *text == kSealCheckText;
}

int64_t MillisecondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// What a record seals: the header, its key, its fetch time, then the profile as the back
// office's reply, so that the reply's own decoder reads it back.
std::string RecordText(const std::string& key, int64_t fetched_ms, const ProfileResponse& profile) {
  JsonWriter w;
  w.BeginObject().Key("success").Boolean(profile.success).Key("data");
  WriteProfileData(w, profile.data);
  w.Key("message").String(profile.message).EndObject();
  return std::string(kRecordHeader) + key + "\n" + std::to_string(fetched_ms) + "\n" + w.Take();
}

// The record at `path`, if it opens under `passphrase` and holds what its name says.
std::optional<KeptProfile> ReadRecord(const std::string& path, std::string_view passphrase, const std::string& key,
                                      int64_t fetched_ms) {
  auto sealed = ReadWholeFile(path);
  if (!sealed) return std::nullopt;
  auto plain = DecryptData(*sealed, passphrase);
  if (!plain) return std::nullopt;
  std::string_view text = *plain;
  const std::string expected = std::string(kRecordHeader) + key + "\n" + std::to_string(fetched_ms) + "\n";
  if (!text.starts_with(expected)) return std::nullopt;
  text.remove_prefix(expected.size());
  auto profile = DecodeProfileResponse(text);
  if (!profile) return std::nullopt;
  return KeptProfile{std::move(*profile), std::chrono::system_clock::time_point(std::chrono::milliseconds(fetched_ms))};
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view message) {
  constexpr size_t kBlockSize = 64;
  std::string block = key.size() > kBlockSize ? GenerateKey(key) : std::string(key);
  block.resize(kBlockSize, '\0');
  std::string inner(kBlockSize, '\0');
  std::string outer(kBlockSize, '\0');
  for (size_t i = 0; i < kBlockSize; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  inner.append(message);
  const std::string inner_digest = GenerateKey(inner);
  if (inner_digest.size() != kDigestSize) return {};
  return GenerateKey(outer + inner_digest);
}

ProfileStore::ProfileStore(std::string folder, std::string passphrase, std::string index_key, ProfileKeepLimits limits,
                           std::shared_ptr<Clock> clock)
    : folder_(std::move(folder)),
      passphrase_(std::move(passphrase)),
      index_key_(std::move(index_key)),
      limits_(limits),
      clock_(std::move(clock)) {}

Result<std::unique_ptr<ProfileStore>> ProfileStore::Open(std::string folder, std::string passphrase,
                                                         ProfileKeepLimits limits, std::shared_ptr<Clock> clock) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::string index_key = HmacSha256(GenerateKey(passphrase), kIndexKeyPurpose);
  if (index_key.size() != kDigestSize) return std::unexpected(MakeError("画像存储无法生成索引密钥"));
  std::unique_ptr<ProfileStore> store(
      new ProfileStore(folder, std::move(passphrase), std::move(index_key), limits, std::move(clock)));
  if (store->Disabled()) {
    // Nothing is to be kept, nor what was kept before the limit said so.
    if (IsPlainFolder(folder)) {
      EmptyFolder(folder);
      std::error_code error;
      std::filesystem::remove(FsPath(folder), error);  // only when nothing else is in it
    }
    return store;
  }

  const std::filesystem::path parent = FsPath(folder).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);  // a failure shows below
  TRY_WITH(MakePrivateFolder(folder), "画像存储文件夹不可用: ");
  if (!SealCheckHolds(folder, store->passphrase_)) {
    // Sealed under another passphrase, never finished, or damaged: nothing in it can be trusted.
    EmptyFolder(folder);
    const std::string check = TRY_WITH(EncryptData(kSealCheckText, store->passphrase_), "画像存储无法加密: ");
    const std::string path = folder + "/" + std::string(kSealCheckName);
    TRY_WITH(
        ReplaceFileDurably(path, path + std::string(kTemporarySuffix), check, 0600, "重命名画像存储校验文件失败: "),
        "画像存储文件夹不可用: ");
  }
  store->LoadIndex();
  return store;
}

std::string ProfileStore::KeyOf(std::string_view paper_id, std::string_view real_name) const {
  // The length in front keeps ("12", "3王") and ("123", "王") apart.
  const std::string identity = std::to_string(paper_id.size()) + ":" + std::string(paper_id) + std::string(real_name);
  const std::string digest = HmacSha256(index_key_, identity);
  return digest.size() == kDigestSize ? Hex(digest) : std::string();
}

bool ProfileStore::Stale(int64_t fetched_ms) const {
  if (fetched_ms < 0) return true;
  if (limits_.max_days > std::numeric_limits<int64_t>::max() / kMillisecondsPerDay) return false;
  const int64_t max_age_ms = limits_.max_days * kMillisecondsPerDay;
  const int64_t age_ms = MillisecondsOf(clock_->WallNow()) - fetched_ms;
  // A record that far ahead of the clock was fetched while the clock was wrong, or the clock has
  // been set back since: either way its age cannot be told, and it must not outlive the bound.
  return age_ms > max_age_ms || -age_ms > max_age_ms;
}

void ProfileStore::LoadIndex() {
  MutexLock hold(lock_);
  for (const std::string& name : ListFolder(folder_)) {
    if (name.ends_with(kTemporarySuffix) && IsStoreFile(name)) {
      RemoveFile(PathOf(name));  // a write a power cut or a crash left unfinished
      continue;
    }
    auto parts = ParseRecordName(name);
    if (!parts) continue;
    auto it = entries_.find(parts->key);
    if (it != entries_.end() && it->second.fetched_ms >= parts->fetched_ms) {
      // The newer record was written and the stop came before this one was removed.
      RemoveFile(PathOf(name));
      continue;
    }
    Insert(parts->key, Entry{parts->fetched_ms, name});
  }
  DropPastBounds();
}

void ProfileStore::Insert(const std::string& key, Entry entry) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    by_age_.erase({it->second.fetched_ms, key});
    if (it->second.file_name != entry.file_name) RemoveFile(PathOf(it->second.file_name));
  }
  by_age_.insert({entry.fetched_ms, key});
  entries_[key] = std::move(entry);
}

void ProfileStore::Drop(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  RemoveFile(PathOf(it->second.file_name));
  by_age_.erase({it->second.fetched_ms, key});
  entries_.erase(it);
}

void ProfileStore::DropPastBounds() {
  // Copies of the keys: Drop erases the entry the set holds them in.
  while (!by_age_.empty() && Stale(by_age_.begin()->first)) Drop(std::string(by_age_.begin()->second));
  while (!by_age_.empty() && Stale(std::prev(by_age_.end())->first))
    Drop(std::string(std::prev(by_age_.end())->second));
  while (entries_.size() > limits_.max_count) Drop(std::string(by_age_.begin()->second));
}

std::optional<KeptProfile> ProfileStore::Find(std::string_view paper_id, std::string_view real_name) {
  if (Disabled()) return std::nullopt;
  const std::string key = KeyOf(paper_id, real_name);
  MutexLock hold(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (Stale(it->second.fetched_ms)) {
    Drop(key);
    return std::nullopt;
  }
  auto kept = ReadRecord(PathOf(it->second.file_name), passphrase_, key, it->second.fetched_ms);
  // Cut short, sealed under another key, or not what its name says: it will never read back.
  if (!kept) Drop(key);
  return kept;
}

Result<> ProfileStore::Keep(std::string_view paper_id, std::string_view real_name, const ProfileResponse& profile,
                            std::chrono::system_clock::time_point fetched_at) {
  if (Disabled()) return {};
  const int64_t fetched_ms = MillisecondsOf(fetched_at);
  if (Stale(fetched_ms)) return {};
  const std::string key = KeyOf(paper_id, real_name);
  if (key.empty()) return std::unexpected(MakeError("保存画像失败: 无法计算记录的散列"));
  const std::string sealed = TRY_WITH(EncryptData(RecordText(key, fetched_ms, profile), passphrase_), "保存画像失败: ");
  MutexLock hold(lock_);
  if (auto it = entries_.find(key); it != entries_.end() && it->second.fetched_ms > fetched_ms) return {};
  const std::string name = RecordName(key, fetched_ms);
  TRY_WITH(ReplaceFileDurably(PathOf(name), PathOf(name + std::string(kTemporarySuffix)), sealed, 0600,
                              "重命名画像记录失败: "),
           "保存画像失败: ");
  Insert(key, Entry{fetched_ms, name});
  DropPastBounds();
  return {};
}

void ProfileStore::Forget(std::string_view paper_id, std::string_view real_name) {
  if (Disabled()) return;
  const std::string key = KeyOf(paper_id, real_name);
  MutexLock hold(lock_);
  Drop(key);
}

}  // namespace tidewell
