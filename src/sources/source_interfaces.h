#pragma once
// The data sources as the display logic uses them, one name each: the interface here, the field
// that holds it (DisplaySources), and its implementation, named for what it runs on
// (MysqlCardReaderService, MysqlUsageMonitorService, MysqlMemberService,
// BackofficeProfileService). The tests of the check and switch rules implement them with fakes.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "sources/card_record.h"
#include "sources/member.h"
#include "sources/profile_model.h"

namespace tidewell {

class CardReaderService {
 public:
  virtual ~CardReaderService() = default;
  virtual Result<std::vector<CardRecord>> GetAllPendingCardRecords() = 0;
};

class UsageMonitorService {
 public:
  virtual ~UsageMonitorService() = default;
  // Whether the holder is seated at a machine now.
  virtual Result<bool> SeatedNow(const std::string& paper_id, const std::string& real_name) = 0;
  // Whether the holder has left: no row at all for them.
  virtual Result<bool> HasLeft(const std::string& paper_id, const std::string& real_name) = 0;
};

class MemberService {
 public:
  virtual ~MemberService() = default;
  // The one member of store `store_id` with this identity number and full name.
  virtual Result<Member> FindStoreMember(const std::string& paper_id, const std::string& real_name,
                                         const std::string& store_id) = 0;
};

// The back office's profile in its two steps, so that the login can run beside the member
// lookup that the fetch waits for.
class ProfileService {
 public:
  virtual ~ProfileService() = default;
  // Logs in with the account; a failure reads "认证失败: …".
  virtual Result<> LogIn(const std::string& username, const std::string& password) = 0;
  // Fetches with the session of the last login.
  virtual Result<ProfileResponse> FetchProfile(int64_t user_id) = 0;
};

// A small exchange of its own with one source that tells whether it answers now: a connect and
// a ping, or one plain request. Never a customer's request: it carries no card holder.
class SourceProbe {
 public:
  virtual ~SourceProbe() = default;
  // Answers within about `limit`.
  virtual Result<> Probe(std::chrono::milliseconds limit) = 0;
  // The source is back after it failed. What was under way to it before (connections kept for
  // reuse, requests waiting on a link that went silent) may have been lost on the way without a
  // word: it is given up, so that no customer's request waits out a time-out in it.
  virtual void Renew() {}
};

}  // namespace tidewell
