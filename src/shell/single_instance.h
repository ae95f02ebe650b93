#pragma once
// One running copy per installation folder. A start of the same folder while a copy runs (the
// icon double-clicked again) hands over to the running copy and ends; copies in other folders
// are not affected, each holding its own claim.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/logger.h"

namespace tidewell {

// The name of an installation's claim, the same for every spelling of the folder that names the
// same place on a system whose paths ignore case: ASCII letter case, "\" against "/" and a
// separator at the end do not count (a platform that ignores the case of other letters lowers
// them first). "Tidewell-" and 16 hexadecimal digits.
std::string InstallationClaimName(std::string_view program_folder);

// This process's claim on its installation folder (shell/platform/…/single_instance_….cpp):
// held until the object goes, and let go of by the system whenever the process ends, a crash
// included.
class InstallationClaim {
 public:
  // Claims `program_folder` for this process. Not Held() when another process holds it already;
  // an error when the claim cannot be made at all.
  static Result<InstallationClaim> Claim(const std::string& program_folder);

  InstallationClaim(InstallationClaim&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), holder_process_id_(other.holder_process_id_) {}
  InstallationClaim& operator=(InstallationClaim&&) = delete;
  InstallationClaim(const InstallationClaim&) = delete;
  InstallationClaim& operator=(const InstallationClaim&) = delete;
  ~InstallationClaim() { Release(); }

  bool Held() const { return handle_ != kNoHandle; }
  // The process holding the claim when it is not ours, where the platform records it; else 0.
  int64_t HolderProcessId() const { return holder_process_id_; }
  // Lets go of the claim before the object goes.
  void Release();

 private:
  static constexpr intptr_t kNoHandle = -1;
  InstallationClaim(intptr_t handle, int64_t holder_process_id)
      : handle_(handle), holder_process_id_(holder_process_id) {}

  intptr_t handle_ = kNoHandle;  // a descriptor of the lock file on Linux, a mutex handle on Windows
  int64_t holder_process_id_ = 0;
};

// The second start's part: asks the running copy's panel to come forward and says in the log
// that the program already runs.
void HandOverToRunningCopy(const InstallationClaim& claim, const std::string& program_folder, Logger& logger);

}  // namespace tidewell
