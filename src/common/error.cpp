/*
 * Turns an errno into an Error that carries the system's text, the number itself and a kind to
 * decide by.
 */
#include "common/error.h"

#include <system_error>

#include <fmt/format.h>

namespace tidewell {

ErrorKind KindOfErrno(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::kRefused;
    case ETIMEDOUT: return ErrorKind::kTimedOut;
    case EFBIG:
    case ENOSPC:
    case ENAMETOOLONG: return ErrorKind::kTooLarge;
    // Every other errno lands here, ECONNREFUSED included, so of these kinds only ETIMEDOUT's
    // counts as transient.
    default: return ErrorKind::kFailed;
  }
}

Error OsError(int errnum, std::string_view operation, std::string_view path) {
  return Error{{},
               fmt::format("{} {}: {}", operation, path, std::error_code(errnum, std::generic_category()).message()),
               errnum,
               KindOfErrno(errnum)};
}

}  // namespace tidewell
