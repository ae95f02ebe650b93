#include "common/error.h"

#include <system_error>

#include <fmt/format.h>

Error OsError(int errnum, std::string_view operation, std::string_view path) {
  return Error{{},
               fmt::format("{} {}: {}", operation, path,
                           std::error_code(errnum, std::generic_category()).message()),
               errnum};
}
