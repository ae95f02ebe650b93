#pragma once
// Progress lines of the runtime check and installation: one Info line with the formatted
// text as its single operand, written only when the process has a logger.

#include <fmt/format.h>

#include "config/shared_config.h"

template <typename... A>
void webviewLog(fmt::format_string<A...> format, A&&... args) {
  if (appLogger) appLogger->Info(fmt::format(format, std::forward<A>(args)...));
}
