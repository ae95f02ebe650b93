#pragma once
// Settings supplied with the installation, never entered by the operator: the member
// database and how each database is reached (TLS), the default back-office address and the CA
// that verifies it where a chain runs its own, the billing system's factory password, the
// configuration file's passphrase and where the WebView2 runtime's bootstrapper is
// downloaded from (a café chain may mirror it), how often the display's watcher reads the
// waiting card holders, how long idle connections to the cloud are trusted, and how a source that
// fails is probed and a waiting customer's load tried again. Each has a build-time default; deployment.yaml beside the
// executable overrides them key by key.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "config/config.h"
#include "config/database_tls.h"

namespace tidewell {

// Fast enough that a card read shows within a fraction of a second, slow enough that the
// billing database sees a few statements a second at most.
inline constexpr int64_t kDefaultSwipeWatchPeriodMs = 250;
inline constexpr int64_t kMinSwipeWatchPeriodMs = 100;
inline constexpr int64_t kMaxSwipeWatchPeriodMs = 2000;

// How long a connection to a database or the back office may carry nothing and still be
// trusted; gateways on the way to the vendor's cloud forget idle connections after as little as
// a minute. Pooled database connections are pinged after keepalive seconds without traffic; any
// connection idle longer than max_idle is closed instead of reused.
inline constexpr int64_t kDefaultConnectionKeepaliveS = 50;
inline constexpr int64_t kDefaultConnectionMaxIdleS = 55;
inline constexpr int64_t kMaxConnectionMaxIdleS = 59;

// While a source (a database, the back office) fails, it is probed this often, one small
// exchange each time; a waiting customer is loaded again the moment a probe finds it answering.
inline constexpr int64_t kDefaultSourceProbePeriodMs = 2000;
inline constexpr int64_t kMinSourceProbePeriodMs = 100;
inline constexpr int64_t kMaxSourceProbePeriodMs = 60000;
// A waiting customer whose load met a fault of the way is tried again after the first spell,
// then after spells twice as long each time, up to the cap, for as long as they wait.
inline constexpr int64_t kDefaultLoadRetryFirstMs = 3000;
inline constexpr int64_t kDefaultLoadRetryMaxMs = 30000;
inline constexpr int64_t kMinLoadRetryMs = 100;
inline constexpr int64_t kMaxLoadRetryMs = 600000;

// The profiles shown are kept on this PC for customers who come back: at most this many, none
// older than this many days (0: nothing kept, the store removed).
inline constexpr int64_t kDefaultProfileKeepCount = 5000;
inline constexpr int64_t kMaxProfileKeepCount = 100000;
inline constexpr int64_t kDefaultProfileKeepDays = 30;
inline constexpr int64_t kMaxProfileKeepDays = 365;

struct DeploymentSettings {
  DatabaseConfig member_database_settings;
  DatabaseTlsSetting member_database_tls;   // member_database: {tls, tls_ca}
  DatabaseTlsSetting billing_database_tls;  // billing_database: {tls, tls_ca}
  std::string backend_base_url;             // https://…/ (http:// only to a loopback host), ends in "/"
  std::string backend_tls_ca;               // PEM file in place of the system's store; empty: the store
  std::string billing_default_password;     // four lowercase letters
  std::string config_passphrase;            // 36 printable ASCII characters
  std::string webview2_bootstrapper_url;    // http:// or https://; the file must still be signed by Microsoft
  // How often the waiting card holders are read while a display page listens for changes.
  int64_t swipe_watch_period_ms = kDefaultSwipeWatchPeriodMs;
  int64_t connection_keepalive_s = kDefaultConnectionKeepaliveS;  // 1 to connection_max_idle_s − 1
  int64_t connection_max_idle_s = kDefaultConnectionMaxIdleS;     // 2 to 59
  int64_t source_probe_period_ms = kDefaultSourceProbePeriodMs;   // 100 to 60000
  int64_t load_retry_first_ms = kDefaultLoadRetryFirstMs;         // 100 to load_retry_max_ms
  int64_t load_retry_max_ms = kDefaultLoadRetryMaxMs;             // load_retry_first_ms to 600000
  int64_t profile_keep_count = kDefaultProfileKeepCount;          // 1 to 100000
  int64_t profile_keep_days = kDefaultProfileKeepDays;            // 0 to 365
  // Whether deployment.yaml named config_passphrase: a chain's own, the same on all its PCs.
  // Where it names none, the configuration file is sealed under this installation's own key
  // (config/installation_key.h), config_passphrase kept only to open files of older copies.
  bool config_passphrase_named = false;
};

inline constexpr const char* kDeploymentFileName = "deployment.yaml";

DeploymentSettings BuiltinDeployment();

// Overrides `base` with the keys present in the YAML text and checks the result.
Result<DeploymentSettings> ParseDeployment(const std::string& yaml_text, DeploymentSettings base);

// Reads deployment.yaml from `dir` over the built-in values; a missing file keeps them. The CA
// files it names are taken relative to `dir` and must hold a PEM certificate.
Result<DeploymentSettings> LoadDeploymentFromDir(const std::string& dir);

}  // namespace tidewell
