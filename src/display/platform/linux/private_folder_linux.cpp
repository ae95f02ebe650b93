// A private folder on Linux: mode 0700, owned by this user.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "display/private_folder.h"

namespace tidewell {

Result<> MakePrivateFolder(const std::string& folder) {
  struct stat st {};
  // lstat: a link is not followed, so a link to some other folder is never written through.
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(folder.c_str()) != 0)
    return std::unexpected(OsError(errno, "unlink", folder));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(OsError(errno, "mkdir", folder));
  // A folder made earlier with wider rights, or under a wider umask's parent, is narrowed; one
  // of another user's cannot be and is refused.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(OsError(errno, "chmod", folder));
  return {};
}

}  // namespace tidewell
