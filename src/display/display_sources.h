#pragma once
// What the display logic needs from the data sources, as small interfaces: the real services
// sit behind them in production, fakes in the tests of the check and switch rules.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "sources/card_record.h"
#include "sources/member.h"
#include "sources/profile_model.h"

class PendingCards {
 public:
  virtual ~PendingCards() = default;
  virtual Result<std::vector<CardRecord>> GetAllPendingCardRecords() = 0;
};

class SeatWatch {
 public:
  virtual ~SeatWatch() = default;
  virtual Result<bool> SeatedNow(const std::string& paper_id, const std::string& real_name,
                                             std::chrono::system_clock::time_point since) = 0;
  virtual Result<bool> HasLeft(const std::string& paper_id, const std::string& real_name) = 0;
};

class MemberDirectory {
 public:
  virtual ~MemberDirectory() = default;
  virtual Result<Member> FindMemberByPaperIDAndRealName(const std::string& paper_id, const std::string& real_name,
                                                        const std::string& store_id) = 0;
};

class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  virtual Result<ProfileResponse> GetUserProfileWithAuth(int64_t user_id, const std::string& store_id,
                                                         const std::string& username, const std::string& password) = 0;
};

struct DisplaySources {
  std::shared_ptr<PendingCards> card_reader;
  std::shared_ptr<MemberDirectory> member_service;
  std::shared_ptr<ProfileSource> profile_service;
  std::shared_ptr<SeatWatch> usage_monitor;
};

// Time as the display logic sees it; tests step it instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;
  virtual std::chrono::system_clock::time_point WallNow() = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point MonotonicNow() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
};
