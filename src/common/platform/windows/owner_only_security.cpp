/*
 * Asks Windows for the current user's SID and turns SDDL text into a security descriptor. Both
 * calls report failure as the call's name with its error code, which ThisProgramError can turn
 * into an Error. Memory the system allocates goes straight into a LocalMemory owner.
 */
#include "common/platform/windows/owner_only_security.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "common/platform/windows/win_handle.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

Error ThisProgramError(const SecurityCallFailure& failure) {
  return WindowsError(failure.code, failure.call, "(this program)");
}

std::expected<std::wstring, SecurityCallFailure> CurrentUserSid() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    return std::unexpected(SecurityCallFailure{"OpenProcessToken", GetLastError()});
  const UniqueHandle token(opened);
  DWORD size = 0;
  (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);  // asks only for the size
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
    return std::unexpected(SecurityCallFailure{"GetTokenInformation", GetLastError()});
  LPWSTR sid = nullptr;
  // The SID pointer leads into the user buffer, which must therefore stay alive until this
  // conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sid))
    return std::unexpected(SecurityCallFailure{"ConvertSidToStringSidW", GetLastError()});
  // Takes ownership before the copy below, so the system's string is freed even if that copy
  // throws.
  const LocalMemory sid_text(sid);
  return std::wstring(sid);
}

std::expected<SddlSecurityDescriptor, SecurityCallFailure> SddlSecurityDescriptor::FromText(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return std::unexpected(SecurityCallFailure{"ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError()});
  // From here the returned object owns the descriptor and frees it.
  return SddlSecurityDescriptor(LocalMemory(descriptor));
}

}  // namespace tidewell
