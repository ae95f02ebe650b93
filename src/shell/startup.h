#pragma once
#include <string>

#include "config/logger.h"

// The startup lines of app.log for the listen address (":8080"); nothing without a logger.
void writeStartupLog(Logger* logger, const std::string& listenAddr, bool setupMode);
