// A private folder on Windows: owned by the user the program runs as, with a protected list that
// grants that user and the system full access and nobody else, inherited by every file made in
// it. A folder that is there already gets the same list, its files with it.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string_view>

#include "common/platform/windows/owner_only_security.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "display/private_folder.h"

namespace tidewell {

namespace {

// Whether the folder's list is protected and holds the entries of `list_text` already. The flags
// before the entries are compared for the P alone: the system adds AI of its own.
bool HasList(std::wstring& folder, std::wstring_view list_text) {
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD status = GetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             nullptr, nullptr, &found);
  const LocalMemory descriptor(found);
  if (status != ERROR_SUCCESS) return false;
  LPWSTR written = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &written, nullptr))
    return false;
  const LocalMemory text(written);
  const std::wstring_view present = written;
  const size_t entries = present.find(L'(');
  if (!present.starts_with(L"D:") || entries == std::wstring_view::npos) return false;
  return present.substr(0, entries).find(L'P') != std::wstring_view::npos &&
         present.substr(entries) == list_text.substr(list_text.find(L'('));
}

}  // namespace

Result<> MakePrivateFolder(const std::string& folder) {
  std::wstring wide = ToWide(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    // RemoveDirectoryW takes away a junction or a folder link itself, never what it leads to.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(wide.c_str()) != 0
                                                                      : DeleteFileW(wide.c_str()) != 0;
    if (!removed) return std::unexpected(WindowsError(GetLastError(), "remove", folder));
  }
  auto user = CurrentUserSid();
  if (!user) return std::unexpected(ThisProgramError(user.error()));
  const std::wstring& sid = *user;
  // Protected (P): nothing is inherited from the parent; each entry (OICI) passes to what is made
  // in the folder.
  const std::wstring list_text = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
  const std::wstring sddl = L"O:" + sid + list_text;
  auto descriptor = SddlSecurityDescriptor::FromText(sddl);
  if (!descriptor) return std::unexpected(ThisProgramError(descriptor.error()));
  SECURITY_ATTRIBUTES made = descriptor->Attributes();
  if (CreateDirectoryW(wide.c_str(), &made)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(WindowsError(GetLastError(), "mkdir", folder));
  // There already: its list is replaced by this one, no longer inheriting its parent's, and the
  // files in it take it over. That walks every file in it, so only when the list differs.
  if (HasList(wide, list_text)) return {};
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor->Descriptor(), &present, &list, &defaulted) || !present)
    return std::unexpected(WindowsError(GetLastError(), "GetSecurityDescriptorDacl", folder));
  const DWORD status = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, list, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(WindowsError(status, "SetNamedSecurityInfoW", folder));
  return {};
}

}  // namespace tidewell
