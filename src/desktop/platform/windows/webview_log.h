#pragma once
// Progress lines of the runtime check and installation: one Info line with the formatted
// text as its single operand, written only when there is a logger.

#include <memory>

#include <fmt/format.h>

#include "common/logger.h"

namespace tidewell {

template <typename... A>
void WebviewLog(const std::shared_ptr<Logger>& logger, fmt::format_string<A...> format, A&&... args) {
  if (logger) logger->Info(fmt::format(format, std::forward<A>(args)...));
}

}  // namespace tidewell
