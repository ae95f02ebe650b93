/*
 * Cuts a path at its last slash, by its text alone: "/x" gives "/".
 */
#include "common/file_io.h"

namespace tidewell {

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tidewell
