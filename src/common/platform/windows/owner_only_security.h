#pragma once
// What "this user's and nobody else's" is made of on Windows: the user the program runs as, and
// a security descriptor made from SDDL text that names that user. Each caller writes its own
// list, since who else keeps access and what the entries pass on are its own reasons.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"

namespace tidewell {

// Frees what the system allocated with LocalAlloc.
struct LocalMemoryFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalMemoryFreer>;

// The Win32 call that failed and the code GetLastError() gave right after it. The callers word
// their errors differently, so each makes its own Error of it.
struct SecurityCallFailure {
  const char* call;
  DWORD code;
};

// The failure as a file error of this program reads: "<call> (this program): <Windows' text>".
Error ThisProgramError(const SecurityCallFailure& failure);

// The user the program runs as, as "S-1-5-21-…", from the process token.
std::expected<std::wstring, SecurityCallFailure> CurrentUserSid();

// A security descriptor made from SDDL text, freed when this goes.
class SddlSecurityDescriptor {
 public:
  static std::expected<SddlSecurityDescriptor, SecurityCallFailure> FromText(const std::wstring& sddl);

  PSECURITY_DESCRIPTOR Descriptor() const { return memory_.get(); }
  // For CreateFileW and CreateDirectoryW; valid while this object lives. No child process
  // inherits the handle made with it.
  SECURITY_ATTRIBUTES Attributes() const {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), Descriptor(), FALSE};
  }

 private:
  explicit SddlSecurityDescriptor(LocalMemory memory) : memory_(std::move(memory)) {}
  LocalMemory memory_;
};

}  // namespace tidewell
