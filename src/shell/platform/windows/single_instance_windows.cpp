// The claim on Windows: a named mutex of this session whose name comes from the program's
// folder. Only its existence counts, not its ownership; Windows destroys it when the last
// process holding a handle to it has ended, however it ended.

#include "shell/single_instance.h"

#include <windows.h>

#include <string>

#include "common/platform/windows/long_path.h"
#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

Result<InstallationClaim> InstallationClaim::Claim(const std::string& program_folder) {
  // This session's namespace: each signed-in user runs the panel of their own session.
  const std::wstring name = L"Local\\" + ToWide(InstallationClaimName(FolderIdentity(program_folder)));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // A mutex of that name made with rights this process lacks is still someone's claim.
    if (error == ERROR_ACCESS_DENIED) return InstallationClaim(kNoHandle, 0);
    return std::unexpected(WindowsError(error, "CreateMutexW", ToUtf8(name)));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return InstallationClaim(kNoHandle, 0);
  }
  return InstallationClaim(reinterpret_cast<intptr_t>(mutex), 0);
}

void InstallationClaim::Release() {
  if (handle_ == kNoHandle) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

}  // namespace tidewell
