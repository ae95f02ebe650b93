#pragma once
// The setup API behind the first-run page: status, the two connection tests and the save that
// brings the system into service without a restart.

#include <httplib.h>

#include "common/error.h"
#include "config/config.h"
#include "display/routes.h"

void handleSetupPage(const httplib::Request& req, httplib::Response& res);
void handleSetupStatus(const httplib::Request& req, httplib::Response& res);
void handleSetupTestExternal(const httplib::Request& req, httplib::Response& res);
void handleSetupTestBackend(const httplib::Request& req, httplib::Response& res);
void handleSetupSave(const httplib::Request& req, httplib::Response& res);

// The four setup handlers and the page, for the route table.
SetupRoutes SetupRouteHandlers();

// Connects once to a billing database (blank fields take their defaults) and checks it answers.
Result<> pingDatabase(const std::string& host, int64_t port, const std::string& username, const std::string& password,
                      const std::string& database);

// The setup page with the deployment's values filled in.
std::string RenderSetupPage();
