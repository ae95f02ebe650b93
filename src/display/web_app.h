#pragma once
// The application object: the data sources bound to the local API, and the display state —
// which waiting card holder is shown, with which profile.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "config/config.h"
#include "config/logger.h"
#include "display/display_sources.h"

struct CachedUserInfo {
  std::string PaperID;
  std::string RealName;
  int64_t MemberID = 0;
  std::chrono::system_clock::time_point CacheTime;
};

// "paper-name-client": equal hashes are the same card holder.
std::string CardHash(const CardRecord& record);

class WebApp {
 public:
  WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
         std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());

  void handleIndex(const httplib::Request& req, httplib::Response& res);
  void handleStatus(const httplib::Request& req, httplib::Response& res);
  void handleProfile(const httplib::Request& req, httplib::Response& res);
  void handleCheck(const httplib::Request& req, httplib::Response& res);
  void handleSwitchUser(const httplib::Request& req, httplib::Response& res);

  // The background monitor's loop; never returns.
  void startMonitoring();

  const Config& config() const { return *config_; }

  // The shown customer's state, for tests and diagnostics.
  struct DisplayState {
    std::string lastCardHash;
    bool hasProfile = false;
    std::optional<CachedUserInfo> cachedUserInfo;
    int64_t currentUserIndex = 0;
  };
  DisplayState displayState();

 private:
  void clearShownCustomer();
  // Steps 2 and 5a: true when the shown customer was dropped as seated (1) or gone (2).
  int dropShownCustomerIfSeatedOrGone();
  bool rotationDue();

  DisplaySources sources_;
  const std::shared_ptr<const Config> config_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<Clock> clock_;

  std::mutex displayLock;
  // Guarded by displayLock.
  std::string lastCardHash;
  std::shared_ptr<const ProfileResponse> lastProfile;
  std::chrono::system_clock::time_point lastCheckTime;
  std::optional<CachedUserInfo> cachedUserInfo;
  int64_t currentUserIndex = 0;
  std::optional<std::chrono::steady_clock::time_point> lastRotationTime;  // unset: infinitely long ago
};
