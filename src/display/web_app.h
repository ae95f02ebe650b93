#pragma once
// The application object: the data sources bound to the local API, and the display state —
// which waiting card holder is shown, with which profile. The swipe check and user switching
// decide in plain terms (swipe_outcomes.h); the handlers only turn that into answers.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "config/config.h"
#include "config/logger.h"
#include "display/display_sources.h"
#include "display/swipe_outcomes.h"

struct CachedUserInfo {
  std::string PaperID;
  std::string RealName;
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

  // The shown customer's state, for tests and diagnostics.
  struct DisplayState {
    std::string lastCardHash;
    bool hasProfile = false;
    std::optional<CachedUserInfo> cachedUserInfo;
    int64_t currentUserIndex = 0;
  };
  DisplayState displayState();

 private:
  // Under displayLock.
  CheckOutcome checkSwipes();
  SwitchOutcome switchUser(SwitchDirection direction);
  // Picks the card holder to show among `waiting`, rotating once a minute.
  const CardRecord& pickCandidate(const std::vector<CardRecord>& waiting);
  // The member, the profile, and then the display state for `holder`.
  LoadResult loadCustomer(const CardRecord& holder);
  ShownCustomer dropShownCustomerIfSeatedOrGone();
  void clearShownCustomer();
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
