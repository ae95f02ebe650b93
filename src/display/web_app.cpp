#include "display/web_app.h"

#include <thread>

#include <fmt/format.h>

#include "assets/assets.h"
#include "common/json_writer.h"
#include "common/local_time.h"
#include "display/answers.h"
#include "sources/reply_codec.h"

namespace {

constexpr auto RotationInterval = std::chrono::seconds(60);
// A handler that sets no type of its own goes out as plain text.
constexpr const char* DefaultContentType = "text/plain; charset=utf-8";

}  // namespace

std::string CardHash(const CardRecord& r) { return fmt::format("{}-{}-{}", r.PaperID, r.RealName, r.ClientName); }

WebApp::WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
               std::shared_ptr<Clock> clock)
    : sources_(std::move(sources)), config_(std::move(config)), logger_(std::move(logger)), clock_(std::move(clock)) {}

void WebApp::handleIndex(const httplib::Request&, httplib::Response& res) {
  res.set_content(std::string(DisplayPageHtml()), "text/html; charset=utf-8");
}

void WebApp::handleStatus(const httplib::Request&, httplib::Response& res) {
  JsonWriter w;
  w.beginObject().key("message").string("系统运行正常").key("success").boolean(true);
  w.key("time").string(LocalTimestamp('-')).endObject();
  res.set_content(w.take() + "\n", "application/json");
}

void WebApp::handleProfile(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(displayLock);
  if (!lastProfile) {
    res.set_content(DisplayAnswer(false, "没有可用的画像数据"), DefaultContentType);
    return;
  }
  JsonWriter w;
  w.beginObject().key("profile");
  WriteProfileData(w, lastProfile->Data);
  w.key("success").boolean(true).endObject();
  res.set_content(w.take() + "\n", DefaultContentType);
}

void WebApp::clearShownCustomer() {
  lastProfile.reset();
  cachedUserInfo.reset();
  lastCardHash.clear();
}

ShownCustomer WebApp::dropShownCustomerIfSeatedOrGone() {
  if (!cachedUserInfo) return ShownCustomer::Neither;
  const std::string paperID = cachedUserInfo->PaperID;
  const std::string realName = cachedUserInfo->RealName;
  auto seated = sources_.usageMonitor->CheckUserJustLoggedIn(paperID, realName, lastCheckTime);
  if (!seated) {
    logger_->Error("检查用户上机状态失败:", seated.error());
  } else if (*seated) {
    logger_->Info("检测到缓存的用户已上机，清除缓存:", realName);
    clearShownCustomer();
    return ShownCustomer::Seated;
  }
  auto gone = sources_.usageMonitor->CheckUserJustLoggedOut(paperID, realName);
  if (!gone) {
    logger_->Error("检查用户下机状态失败:", gone.error());
  } else if (*gone) {
    logger_->Info("检测到缓存的用户已下机，清除缓存:", realName);
    clearShownCustomer();
    return ShownCustomer::Gone;
  }
  return ShownCustomer::Neither;
}

bool WebApp::rotationDue() {
  return !lastRotationTime || clock_->monotonicNow() - *lastRotationTime > RotationInterval;
}

const CardRecord& WebApp::pickCandidate(const std::vector<CardRecord>& waiting) {
  const auto n = static_cast<int64_t>(waiting.size());
  const bool due = rotationDue();
  // Keep the shown customer while no rotation is due.
  if (cachedUserInfo && !due) {
    for (int64_t i = 0; i < n; ++i) {
      const CardRecord& r = waiting[static_cast<size_t>(i)];
      if (r.PaperID == cachedUserInfo->PaperID && r.RealName == cachedUserInfo->RealName) {
        currentUserIndex = i;
        return r;
      }
    }
  }
  if (due) {
    currentUserIndex = (currentUserIndex + 1) % n;
    lastRotationTime = clock_->monotonicNow();
    logger_->Info("轮换到下一个用户，当前索引:", currentUserIndex);
  } else {
    currentUserIndex = 0;
  }
  return waiting[static_cast<size_t>(currentUserIndex)];
}

LoadResult WebApp::loadCustomer(const CardRecord& holder) {
  const Config& cfg = *config_;
  auto member = sources_.memberService->FindMemberByPaperIDAndRealName(holder.PaperID, holder.RealName, cfg.StoreID);
  if (!member) {
    const bool notMember = member.error().kind == ErrorKind::NotFound;
    return LoadResult{notMember ? LoadStatus::MemberNotFound : LoadStatus::MemberLookupFailed, member.error()};
  }
  auto profile = sources_.profileService->GetUserProfileWithAuth(member->ID, cfg.StoreID, cfg.Backend.Auth.Username,
                                                                 cfg.Backend.Auth.Password);
  if (!profile) return LoadResult{LoadStatus::ProfileFailed, profile.error()};
  lastProfile = std::make_shared<const ProfileResponse>(std::move(*profile));
  cachedUserInfo = CachedUserInfo{holder.PaperID, holder.RealName};
  lastCheckTime = clock_->wallNow();
  return LoadResult{};
}

CheckOutcome WebApp::checkSwipes() {
  logger_->Debug("正在检查最新刷卡记录...");
  // Whatever this finds, the waiting list below decides the answer.
  (void)dropShownCustomerIfSeatedOrGone();

  auto pending = sources_.cardReader->GetAllPendingCardRecords();
  if (!pending) {
    logger_->Error("获取刷卡记录失败:", pending.error());
    return CheckOutcome{CheckAnswer::CardsUnreadable, {}, pending.error().message(), {}};
  }
  if (pending->empty()) {
    logger_->Debug("没有符合条件的刷卡记录");
    return CheckOutcome{CheckAnswer::NoneWaiting, {}, {}, {}};
  }
  const CardRecord& candidate = pickCandidate(*pending);
  const std::string hash = CardHash(candidate);
  if (hash == lastCardHash) {
    switch (dropShownCustomerIfSeatedOrGone()) {
      case ShownCustomer::Seated: return CheckOutcome{CheckAnswer::ShownSeated, {}, {}, {}};
      case ShownCustomer::Gone: return CheckOutcome{CheckAnswer::ShownGone, {}, {}, {}};
      case ShownCustomer::Neither: break;
    }
    lastCheckTime = clock_->wallNow();
    return CheckOutcome{CheckAnswer::StillWaiting, {}, {}, {}};
  }

  // A candidate who is no member, or whose profile cannot be fetched, is not tried again while
  // they stay the candidate; one the member database could not answer for is (below).
  lastCardHash = hash;
  logger_->Debug("检测到新的刷卡记录:", candidate.RealName);
  const LoadResult loaded = loadCustomer(candidate);
  switch (loaded.status) {
    case LoadStatus::MemberNotFound:
      logger_->Error("未找到会员信息:", loaded.error);
      return CheckOutcome{CheckAnswer::MemberNotFound, candidate.RealName, {}, {}};
    case LoadStatus::MemberLookupFailed:
      logger_->Error("会员数据库查询失败，下次检查时重试:", loaded.error);
      lastCardHash.clear();
      return CheckOutcome{CheckAnswer::MemberLookupFailed, candidate.RealName, loaded.error.message(), {}};
    case LoadStatus::ProfileFailed:
      logger_->Error("获取用户画像失败:", loaded.error);
      return CheckOutcome{CheckAnswer::ProfileFailed, candidate.RealName, loaded.error.message(), {}};
    case LoadStatus::Loaded: break;
  }
  const auto n = static_cast<int64_t>(pending->size());
  return CheckOutcome{CheckAnswer::Loaded, candidate.RealName, {}, UserCount{currentUserIndex + 1, n, n > 1}};
}

SwitchOutcome WebApp::switchUser(SwitchDirection direction) {
  auto pending = sources_.cardReader->GetAllPendingCardRecords();
  if (!pending) return SwitchOutcome{SwitchAnswer::CardsUnreadable, {}, pending.error().message(), {}};
  if (pending->empty()) return SwitchOutcome{SwitchAnswer::NoneWaiting, {}, {}, {}};
  const auto n = static_cast<int64_t>(pending->size());
  currentUserIndex = (currentUserIndex + (direction == SwitchDirection::Previous ? n - 1 : 1)) % n;
  const CardRecord& target = (*pending)[static_cast<size_t>(currentUserIndex)];
  lastCardHash = CardHash(target);

  const LoadResult loaded = loadCustomer(target);
  switch (loaded.status) {
    case LoadStatus::MemberNotFound: return SwitchOutcome{SwitchAnswer::MemberNotFound, target.RealName, {}, {}};
    case LoadStatus::MemberLookupFailed:
      logger_->Error("会员数据库查询失败，下次检查时重试:", loaded.error);
      lastCardHash.clear();
      return SwitchOutcome{SwitchAnswer::MemberLookupFailed, target.RealName, loaded.error.message(), {}};
    case LoadStatus::ProfileFailed:
      return SwitchOutcome{SwitchAnswer::ProfileFailed, target.RealName, loaded.error.message(), {}};
    case LoadStatus::Loaded: break;
  }
  return SwitchOutcome{SwitchAnswer::Switched, target.RealName, {}, UserCount{currentUserIndex + 1, n, n > 1}};
}

void WebApp::handleCheck(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(displayLock);
  res.set_content(CheckAnswerBody(checkSwipes()), DefaultContentType);
}

void WebApp::handleSwitchUser(const httplib::Request& req, httplib::Response& res) {
  constexpr const char* JsonType = "application/json";
  const std::string direction = req.has_param("direction") ? req.get_param_value("direction") : "";
  if (direction != "prev" && direction != "next")
    return res.set_content(DisplayAnswer(false, "无效的方向参数"), JsonType);
  std::lock_guard lock(displayLock);
  const SwitchOutcome outcome = switchUser(direction == "prev" ? SwitchDirection::Previous : SwitchDirection::Next);
  res.set_content(SwitchAnswerBody(outcome), JsonType);
}

void WebApp::startMonitoring() {
  const int64_t interval =
      config_->Monitoring.CheckInterval < 1 ? DefaultCheckInterval : config_->Monitoring.CheckInterval;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    logger_->Debug("后台监控检查...");
  }
}

WebApp::DisplayState WebApp::displayState() {
  std::lock_guard lock(displayLock);
  return DisplayState{lastCardHash, lastProfile != nullptr, cachedUserInfo, currentUserIndex};
}
