#include "shell/display_wiring.h"

#include "sources/auth_service.h"
#include "sources/card_reader_service.h"
#include "sources/member_service.h"
#include "sources/mysql_pool.h"
#include "sources/profile_service.h"
#include "sources/usage_monitor_service.h"

namespace {

constexpr auto kBackofficeTimeout = std::chrono::seconds(10);

// The real services behind the display logic's interfaces.
struct CardReaderAdapter : PendingCards {
  explicit CardReaderAdapter(std::shared_ptr<CardReaderService> s) : service(std::move(s)) {}
  Result<std::vector<CardRecord>> GetAllPendingCardRecords() override { return service->GetAllPendingCardRecords(); }
  std::shared_ptr<CardReaderService> service;
};

struct UsageMonitorAdapter : SeatWatch {
  explicit UsageMonitorAdapter(std::shared_ptr<UsageMonitorService> s) : service(std::move(s)) {}
  Result<bool> SeatedNow(const std::string& paper_id, const std::string& real_name,
                                     std::chrono::system_clock::time_point since) override {
    return service->SeatedNow(paper_id, real_name, since);
  }
  Result<bool> HasLeft(const std::string& paper_id, const std::string& real_name) override {
    return service->HasLeft(paper_id, real_name);
  }
  std::shared_ptr<UsageMonitorService> service;
};

struct MemberAdapter : MemberDirectory {
  explicit MemberAdapter(std::shared_ptr<MemberService> s) : service(std::move(s)) {}
  Result<Member> FindMemberByPaperIDAndRealName(const std::string& paper_id, const std::string& real_name,
                                                const std::string& store_id) override {
    return service->FindMemberByPaperIDAndRealName(paper_id, real_name, store_id);
  }
  std::shared_ptr<MemberService> service;
};

struct ProfileAdapter : ProfileSource {
  explicit ProfileAdapter(std::shared_ptr<ProfileService> s) : service(std::move(s)) {}
  Result<ProfileResponse> GetUserProfileWithAuth(int64_t user_id, const std::string& store_id,
                                                 const std::string& username, const std::string& password) override {
    return service->GetUserProfileWithAuth(user_id, store_id, username, password);
  }
  std::shared_ptr<ProfileService> service;
};

}  // namespace

Result<DisplaySources> BuildDisplaySources(const Config& cfg, std::shared_ptr<Logger> logger) {
  // Pools close when the last reference goes, so a failure below closes what was opened.
  auto billing = TRY_WITH(OpenPool(cfg.database.external), "连接计费库失败: ");
  TRY_WITH(billing->Ping(), "计费库不可用: ");
  auto members = TRY_WITH(OpenPool(cfg.database.our), "连接会员库失败: ");
  TRY_WITH(members->Ping(), "会员库不可用: ");

  auto auth_client = TRY(HttpClient::New(kBackofficeTimeout));
  auto profile_client = TRY(HttpClient::New(kBackofficeTimeout));
  const std::string& base_url = cfg.backend.base_url;
  auto auth = std::make_shared<AuthService>(base_url, std::move(auth_client), logger);

  return DisplaySources{
      std::make_shared<CardReaderAdapter>(std::make_shared<CardReaderService>(billing)),
      std::make_shared<MemberAdapter>(std::make_shared<MemberService>(members)),
      std::make_shared<ProfileAdapter>(
          std::make_shared<ProfileService>(base_url, std::move(profile_client), auth)),
      std::make_shared<UsageMonitorAdapter>(std::make_shared<UsageMonitorService>(billing, logger)),
  };
}
