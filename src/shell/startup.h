#pragma once
#include <string>

#include "common/error.h"

// Reads the deployment settings and the configuration beside the executable and publishes the
// configuration.
Result<> loadStartupConfig();

// The startup lines of app.log for the listen address (":8080").
void writeStartupLog(const std::string& listenAddr, bool setupMode);

// Registers every route on the default route table.
void registerRoutes();
