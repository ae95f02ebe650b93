#pragma once
#include <string>

#include "common/logger.h"

namespace tidewell {

// The startup lines of app.log for the listen address (":8080"); nothing without a logger.
void WriteStartupLog(Logger* logger, const std::string& listen_addr, bool setup_mode);

}  // namespace tidewell
