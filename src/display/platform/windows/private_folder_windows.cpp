// A private folder on Windows: owned by the user the program runs as, with a protected list that
// grants that user and the system full access and nobody else, inherited by every file made in
// it. A folder that is there already gets the same list, its files with it.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string_view>
#include <vector>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"
#include "display/private_folder.h"

namespace tidewell {

namespace {

struct TokenHandle {
  HANDLE handle = nullptr;
  TokenHandle() = default;
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  ~TokenHandle() {
    if (handle) CloseHandle(handle);
  }
};

// What the system allocated with LocalAlloc, freed on every way out.
struct LocalMemory {
  HLOCAL memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory) LocalFree(memory);
  }
};

// The user the program runs as, as "S-1-5-21-…".
Result<std::wstring> CurrentUserSid() {
  TokenHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle))
    return std::unexpected(WindowsError(GetLastError(), "OpenProcessToken", "(this program)"));
  DWORD size = 0;
  (void)GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);  // asks only for the size
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.handle, TokenUser, user.data(), size, &size))
    return std::unexpected(WindowsError(GetLastError(), "GetTokenInformation", "(this program)"));
  LocalMemory sid_text;
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sid))
    return std::unexpected(WindowsError(GetLastError(), "ConvertSidToStringSidW", "(this program)"));
  sid_text.memory = sid;
  return std::wstring(sid);
}

// Whether the folder's list is protected and holds the entries of `list_text` already. The flags
// before the entries are compared for the P alone: the system adds AI of its own.
bool HasList(std::wstring& folder, std::wstring_view list_text) {
  LocalMemory descriptor;
  if (GetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor.memory) != ERROR_SUCCESS)
    return false;
  LocalMemory text;
  LPWSTR written = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.memory, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &written, nullptr))
    return false;
  text.memory = written;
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
  const std::wstring sid = TRY(CurrentUserSid());
  // Protected (P): nothing is inherited from the parent; each entry (OICI) passes to what is made
  // in the folder.
  const std::wstring list_text = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
  const std::wstring sddl = L"O:" + sid + list_text;
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor.memory, nullptr))
    return std::unexpected(
        WindowsError(GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptorW", "(this program)"));
  SECURITY_ATTRIBUTES made{sizeof(SECURITY_ATTRIBUTES), descriptor.memory, FALSE};
  if (CreateDirectoryW(wide.c_str(), &made)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(WindowsError(GetLastError(), "mkdir", folder));
  // There already: its list is replaced by this one, no longer inheriting its parent's, and the
  // files in it take it over. That walks every file in it, so only when the list differs.
  if (HasList(wide, list_text)) return {};
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.memory, &present, &list, &defaulted) || !present)
    return std::unexpected(WindowsError(GetLastError(), "GetSecurityDescriptorDacl", folder));
  const DWORD status = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, list, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(WindowsError(status, "SetNamedSecurityInfoW", folder));
  return {};
}

}  // namespace tidewell
