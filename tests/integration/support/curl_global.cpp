// libcurl's process-wide set-up, done once before any test runs, as main() does it.
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace tidewell {

namespace {

class CurlGlobal : public testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] testing::Environment* const kCurlGlobal = testing::AddGlobalTestEnvironment(new CurlGlobal);

}  // namespace

}  // namespace tidewell
