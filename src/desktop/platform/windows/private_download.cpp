#include "desktop/platform/windows/private_download.h"

// windows.h must come first: the CNG header relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/platform/windows/owner_only_security.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

inline constexpr const char* kNoRandomName = "无法生成随机文件夹名 (0x{:08X})";
// A folder of 64 random bits that exists already is someone's doing; a few tries are plenty.
constexpr int kFolderAttempts = 4;

Error LastError() { return WindowsError(GetLastError()); }

Result<std::wstring> TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return std::unexpected(LastError());
  return std::wstring(buffer, length);
}

Result<std::wstring> RandomFolderName() {
  std::array<unsigned char, 8> bytes;
  NTSTATUS status =
      BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    return std::unexpected(MakeError(fmt::format(fmt::runtime(kNoRandomName), static_cast<uint32_t>(status))));
  }
  constexpr const wchar_t* kHexDigits = L"0123456789abcdef";
  std::wstring name = kDownloadFolderPrefix;
  for (unsigned char byte : bytes) {
    name += kHexDigits[byte >> 4];
    name += kHexDigits[byte & 0xF];
  }
  return name;
}

// A security descriptor that lets this user in and no other user, the folder's own rather than
// what the temporary directory would pass on (a %TEMP% moved to a shared folder lets everyone
// in); the file made in the folder inherits it. The system and the administrators keep the
// access they have to any profile's %TEMP%: consent.exe reads the signature of a program that
// asks to run elevated, and an administrator could take the folder over anyway.
Result<SddlSecurityDescriptor> ThisUserOnlySecurity() {
  auto sid = CurrentUserSid();
  if (!sid) return std::unexpected(WindowsError(sid.error().code));
  // Protected (P), so nothing is inherited from above; full access, passed on to files (OI) and
  // folders (CI) inside.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + *sid + L")";
  auto descriptor = SddlSecurityDescriptor::FromText(sddl);
  if (!descriptor) return std::unexpected(WindowsError(descriptor.error().code));
  return std::move(*descriptor);
}

}  // namespace

Result<PrivateDownload> PrivateDownload::Create(const std::wstring& parent, const wchar_t* file_name) {
  std::wstring base = parent;
  if (base.empty()) base = TRY(TemporaryDirectory());
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  SddlSecurityDescriptor security = TRY(ThisUserOnlySecurity());
  SECURITY_ATTRIBUTES attributes = security.Attributes();

  PrivateDownload download;
  for (int attempt = 1; download.folder_.empty(); ++attempt) {
    std::wstring folder = base + TRY(RandomFolderName());
    // Made here or not at all: a folder that exists already is never taken over.
    if (CreateDirectoryW(folder.c_str(), &attributes)) {
      download.folder_ = std::move(folder);
    } else if (DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS || attempt == kFolderAttempts) {
      return std::unexpected(WindowsError(error));
    }
  }
  // Reading the listing is enough for the handle to count; without delete sharing the folder
  // cannot be renamed away and another put in its place.
  download.folder_handle_ =
      AdoptHandle(CreateFileW(download.folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!download.folder_handle_) return std::unexpected(LastError());
  download.path_ = download.folder_ + L"\\" + file_name;
  download.file_ = AdoptHandle(CreateFileW(download.path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!download.file_) return std::unexpected(LastError());
  return download;
}

PrivateDownload::PrivateDownload(PrivateDownload&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      folder_handle_(std::move(other.folder_handle_)),
      file_(std::move(other.file_)) {}

PrivateDownload::~PrivateDownload() {
  if (folder_.empty()) return;
  // Nothing is reported from here: what cannot be removed is left, as a file in %TEMP% is.
  file_.reset();
  if (!path_.empty()) DeleteFileW(path_.c_str());
  folder_handle_.reset();
  RemoveDirectoryW(folder_.c_str());
}

Result<> PrivateDownload::Append(std::span<const char> bytes) {
  DWORD written = 0;
  if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return std::unexpected(LastError());
  }
  return {};
}

Result<> PrivateDownload::FinishWriting() {
  // A handle that shares only reading cannot be opened beside the writing one, which it would
  // have to let write. So a handle that shares writing bridges the two: the file is held
  // without delete sharing all along, and the held handle opens only once nobody else has it
  // open for writing. Whatever anyone could have written in between is read by the check
  // through the held handle, and nothing can be written after it.
  UniqueHandle bridge = AdoptHandle(ReOpenFile(file_.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
  if (!bridge) return std::unexpected(LastError());
  file_.reset();
  file_ = AdoptHandle(ReOpenFile(bridge.get(), GENERIC_READ, FILE_SHARE_READ, 0));
  if (!file_) return std::unexpected(LastError());
  return {};
}

}  // namespace tidewell
