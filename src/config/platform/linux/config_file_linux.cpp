// Removing the plain configuration file on Linux: unlink, whatever the file's own mode (only the
// folder's rights decide).

#include <unistd.h>

#include <cerrno>

#include "config/config_file.h"

namespace tidewell {

Result<> RemovePlainConfigFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(OsError(errno, "remove", path));
}

}  // namespace tidewell
