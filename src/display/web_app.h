#pragma once
// The application object: the data sources bound to the local API, and the display state —
// which waiting card holder is shown, with which profile. The swipe check and user switching
// decide in plain terms (swipe_outcomes.h); the handlers only turn that into answers.

#include <chrono>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "common/logger.h"
#include "config/config.h"
#include "display/display_sources.h"
#include "display/swipe_outcomes.h"

struct CachedUserInfo {
  std::string paper_id;
  std::string real_name;
};

// "paper-name-client": equal hashes are the same card holder.
std::string CardHash(const CardRecord& record);

// How long a check or a switch waits for another one's load (member lookup, back-office login
// and fetch) before it answers that the display is busy instead of queueing behind it.
inline constexpr std::chrono::milliseconds kDisplayWait{2000};

class WebApp {
 public:
  WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
         std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
         std::chrono::milliseconds display_wait = kDisplayWait);

  void HandleIndex(const httplib::Request& req, httplib::Response& res);
  void HandleStatus(const httplib::Request& req, httplib::Response& res);
  void HandleProfile(const httplib::Request& req, httplib::Response& res);
  void HandleCheck(const httplib::Request& req, httplib::Response& res);
  void HandleSwitchUser(const httplib::Request& req, httplib::Response& res);

  // The background monitor's loop; never returns.
  void StartMonitoring();

  // The shown customer's state, for tests and diagnostics.
  struct DisplayState {
    std::string last_card_hash;
    bool has_profile = false;
    std::optional<CachedUserInfo> cached_user_info;
    int64_t current_user_index = 0;
  };
  DisplayState State();

 private:
  // Under display_lock_.
  CheckOutcome CheckSwipes();
  SwitchOutcome SwitchUser(SwitchDirection direction);
  // Picks the card holder to show among `waiting`, rotating once a minute.
  const CardRecord& PickCandidate(const std::vector<CardRecord>& waiting);
  // The member, the profile, and then the display state for `holder`.
  LoadResult LoadCustomer(const CardRecord& holder);
  ShownCustomer DropShownCustomerIfSeatedOrGone();
  void ClearShownCustomer();
  bool RotationDue();

  DisplaySources sources_;
  const std::shared_ptr<const Config> config_;
  const std::shared_ptr<Logger> logger_;
  const std::shared_ptr<Clock> clock_;

  const std::chrono::milliseconds display_wait_;

  // The /api/profile answer of the shown customer, rendered once when they are loaded and
  // replaced whole, so that reading it never waits for a load in flight. Null: no profile.
  std::atomic<std::shared_ptr<const std::string>> profile_answer_;

  std::timed_mutex display_lock_;
  // Guarded by display_lock_.
  std::string last_card_hash_;
  std::chrono::system_clock::time_point last_check_time_;
  std::optional<CachedUserInfo> cached_user_info_;
  int64_t current_user_index_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_rotation_time_;  // unset: infinitely long ago
};
