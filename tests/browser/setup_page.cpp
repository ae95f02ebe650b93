// The setup page as the program serves it (RenderSetupPage), for the browser tests' setup stub:
// the deployment's two values it fills in, filled in by the program's own code.
//
//   setup_page BILLING-DEFAULT-PASSWORD BACKEND-BASE-URL

#include <cstdio>
#include <string>

#include "config/deployment.h"
#include "setup/setup_api.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: setup_page BILLING-DEFAULT-PASSWORD BACKEND-BASE-URL\n");
    return 2;
  }
  tidewell::DeploymentSettings deployment;
  deployment.billing_default_password = argv[1];
  deployment.backend_base_url = argv[2];
  const std::string page = tidewell::RenderSetupPage(deployment);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
