// The claim on Linux: an exclusive flock on a lock file in the program's folder, held through
// the descriptor for the life of the process. The kernel lets go of it when the process ends,
// however it ends; the file stays and only ever holds the latest holder's process id.

#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace tidewell {

namespace {

constexpr const char* kLockFileName = "tidewell.lock";

int64_t ReadProcessId(int fd) {
  char buffer[32] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (got <= 0) return 0;
  int64_t pid = 0;
  std::from_chars(buffer, buffer + got, pid);
  return pid > 0 ? pid : 0;
}

void WriteProcessId(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  // The id only helps a second start find this process's window; without it that start still
  // ends, it just cannot bring the window forward.
  if (::ftruncate(fd, 0) != 0) return;
  const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  (void)written;
}

}  // namespace

Result<InstallationClaim> InstallationClaim::Claim(const std::string& program_folder) {
  const std::string path = program_folder + "/" + kLockFileName;
  // Close-on-exec: a program started from here (the browser) must not go on holding the claim
  // after this process has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(OsError(errno, "open", path));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(OsError(err, "flock", path));
    }
    const int64_t holder = ReadProcessId(fd);
    ::close(fd);
    return InstallationClaim(kNoHandle, holder);
  }
  WriteProcessId(fd);
  return InstallationClaim(fd, 0);
}

void InstallationClaim::Release() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace tidewell
