#pragma once
#include <string>
#include <string_view>

#include "common/logger.h"

namespace tidewell {

// The log, opened in the working folder: the one the program is started in, its own folder when
// started at logon.
inline constexpr std::string_view kAppLogName = "app.log";

// The startup lines of app.log for the listen address (":8080"); nothing without a logger.
void WriteStartupLog(Logger* logger, const std::string& listen_addr, bool setup_mode);

}  // namespace tidewell
