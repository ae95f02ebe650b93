#include "display/web_app.h"

#include <thread>

#include <fmt/format.h>

#include "assets/assets.h"
#include "common/json_writer.h"
#include "common/local_time.h"
#include "display/answers.h"
#include "sources/reply_codec.h"

namespace {

constexpr auto kRotationInterval = std::chrono::seconds(60);
// Answers of a check or a switch that found another load in flight; the page keeps what it
// shows, and says so.
constexpr char kCheckBusyText[] = "正在加载其他客户的画像，请稍后再试";
constexpr char kSwitchBusyText[] = "正在加载其他客户的画像，本次切换未执行，请稍后再试";
// A handler that sets no type of its own goes out as plain text.
constexpr const char* kDefaultContentType = "text/plain; charset=utf-8";

}  // namespace

std::string CardHash(const CardRecord& r) { return fmt::format("{}-{}-{}", r.paper_id, r.real_name, r.client_name); }

WebApp::WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
               std::shared_ptr<Clock> clock, std::chrono::milliseconds display_wait)
    : sources_(std::move(sources)),
      config_(std::move(config)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      display_wait_(display_wait) {}

void WebApp::HandleIndex(const httplib::Request&, httplib::Response& res) {
  res.set_content(std::string(DisplayPageHtml()), "text/html; charset=utf-8");
}

void WebApp::HandleStatus(const httplib::Request&, httplib::Response& res) {
  JsonWriter w;
  w.BeginObject().Key("message").String("系统运行正常").Key("success").Boolean(true);
  w.Key("time").String(LocalTimestamp('-')).EndObject();
  res.set_content(w.Take() + "\n", "application/json");
}

namespace {

std::string ProfileAnswerBody(const ProfileResponse& profile) {
  JsonWriter w;
  w.BeginObject().Key("profile");
  WriteProfileData(w, profile.data);
  w.Key("success").Boolean(true).EndObject();
  return w.Take() + "\n";
}

}  // namespace

void WebApp::HandleProfile(const httplib::Request&, httplib::Response& res) {
  const std::shared_ptr<const std::string> answer = profile_answer_.load();
  if (!answer) {
    res.set_content(DisplayAnswer(false, "没有可用的画像数据"), kDefaultContentType);
    return;
  }
  res.set_content(*answer, kDefaultContentType);
}

void WebApp::ClearShownCustomer() {
  profile_answer_.store(nullptr);
  cached_user_info_.reset();
  last_card_hash_.clear();
}

ShownCustomer WebApp::DropShownCustomerIfSeatedOrGone() {
  if (!cached_user_info_) return ShownCustomer::kNeither;
  const std::string paper_id = cached_user_info_->paper_id;
  const std::string real_name = cached_user_info_->real_name;
  auto seated = sources_.usage_monitor->SeatedNow(paper_id, real_name, last_check_time_);
  if (!seated) {
    logger_->Error("检查用户上机状态失败:", seated.error());
  } else if (*seated) {
    logger_->Info("检测到缓存的用户已上机，清除缓存:", real_name);
    ClearShownCustomer();
    return ShownCustomer::kSeated;
  }
  auto gone = sources_.usage_monitor->HasLeft(paper_id, real_name);
  if (!gone) {
    logger_->Error("检查用户下机状态失败:", gone.error());
  } else if (*gone) {
    logger_->Info("检测到缓存的用户已下机，清除缓存:", real_name);
    ClearShownCustomer();
    return ShownCustomer::kGone;
  }
  return ShownCustomer::kNeither;
}

bool WebApp::RotationDue() {
  return !last_rotation_time_ || clock_->MonotonicNow() - *last_rotation_time_ > kRotationInterval;
}

const CardRecord& WebApp::PickCandidate(const std::vector<CardRecord>& waiting) {
  const auto n = static_cast<int64_t>(waiting.size());
  const bool due = RotationDue();
  // Keep the shown customer while no rotation is due.
  if (cached_user_info_ && !due) {
    for (int64_t i = 0; i < n; ++i) {
      const CardRecord& r = waiting[static_cast<size_t>(i)];
      if (r.paper_id == cached_user_info_->paper_id && r.real_name == cached_user_info_->real_name) {
        current_user_index_ = i;
        return r;
      }
    }
  }
  if (due) {
    current_user_index_ = (current_user_index_ + 1) % n;
    last_rotation_time_ = clock_->MonotonicNow();
    logger_->Info("轮换到下一个用户，当前索引:", current_user_index_);
  } else {
    current_user_index_ = 0;
  }
  return waiting[static_cast<size_t>(current_user_index_)];
}

LoadResult WebApp::LoadCustomer(const CardRecord& holder) {
  const Config& cfg = *config_;
  auto member = sources_.member_service->FindMemberByPaperIDAndRealName(holder.paper_id, holder.real_name, cfg.store_id);
  if (!member) {
    const bool not_member = member.error().kind == ErrorKind::kNotFound;
    return LoadResult{not_member ? LoadStatus::kMemberNotFound : LoadStatus::kMemberLookupFailed, member.error()};
  }
  auto profile = sources_.profile_service->GetUserProfileWithAuth(member->id, cfg.store_id, cfg.backend.auth.username,
                                                                 cfg.backend.auth.password);
  if (!profile) return LoadResult{LoadStatus::kProfileFailed, profile.error()};
  profile_answer_.store(std::make_shared<const std::string>(ProfileAnswerBody(*profile)));
  cached_user_info_ = CachedUserInfo{holder.paper_id, holder.real_name};
  last_check_time_ = clock_->WallNow();
  return LoadResult{};
}

CheckOutcome WebApp::CheckSwipes() {
  logger_->Debug("正在检查最新刷卡记录...");
  // Whatever this finds, the waiting list below decides the answer.
  (void)DropShownCustomerIfSeatedOrGone();

  auto pending = sources_.card_reader->GetAllPendingCardRecords();
  if (!pending) {
    logger_->Error("获取刷卡记录失败:", pending.error());
    return CheckOutcome{CheckAnswer::kCardsUnreadable, {}, pending.error().Message(), {}};
  }
  if (pending->empty()) {
    logger_->Debug("没有符合条件的刷卡记录");
    return CheckOutcome{CheckAnswer::kNoneWaiting, {}, {}, {}};
  }
  const CardRecord& candidate = PickCandidate(*pending);
  const std::string hash = CardHash(candidate);
  if (hash == last_card_hash_) {
    switch (DropShownCustomerIfSeatedOrGone()) {
      case ShownCustomer::kSeated: return CheckOutcome{CheckAnswer::kShownSeated, {}, {}, {}};
      case ShownCustomer::kGone: return CheckOutcome{CheckAnswer::kShownGone, {}, {}, {}};
      case ShownCustomer::kNeither: break;
    }
    last_check_time_ = clock_->WallNow();
    return CheckOutcome{CheckAnswer::kStillWaiting, {}, {}, {}};
  }

  // A candidate who is no member, or whose profile cannot be fetched, is not tried again while
  // they stay the candidate; one the member database could not answer for is (below).
  last_card_hash_ = hash;
  logger_->Debug("检测到新的刷卡记录:", candidate.real_name);
  const LoadResult loaded = LoadCustomer(candidate);
  switch (loaded.status) {
    case LoadStatus::kMemberNotFound:
      logger_->Error("未找到会员信息:", loaded.error);
      return CheckOutcome{CheckAnswer::kMemberNotFound, candidate.real_name, {}, {}};
    case LoadStatus::kMemberLookupFailed:
      logger_->Error("会员数据库查询失败，下次检查时重试:", loaded.error);
      last_card_hash_.clear();
      return CheckOutcome{CheckAnswer::kMemberLookupFailed, candidate.real_name, loaded.error.Message(), {}};
    case LoadStatus::kProfileFailed:
      logger_->Error("获取用户画像失败:", loaded.error);
      return CheckOutcome{CheckAnswer::kProfileFailed, candidate.real_name, loaded.error.Message(), {}};
    case LoadStatus::kLoaded: break;
  }
  const auto n = static_cast<int64_t>(pending->size());
  return CheckOutcome{CheckAnswer::kLoaded, candidate.real_name, {}, UserCount{current_user_index_ + 1, n, n > 1}};
}

SwitchOutcome WebApp::SwitchUser(SwitchDirection direction) {
  auto pending = sources_.card_reader->GetAllPendingCardRecords();
  if (!pending) return SwitchOutcome{SwitchAnswer::kCardsUnreadable, {}, pending.error().Message(), {}};
  if (pending->empty()) return SwitchOutcome{SwitchAnswer::kNoneWaiting, {}, {}, {}};
  const auto n = static_cast<int64_t>(pending->size());
  current_user_index_ = (current_user_index_ + (direction == SwitchDirection::kPrevious ? n - 1 : 1)) % n;
  const CardRecord& target = (*pending)[static_cast<size_t>(current_user_index_)];
  last_card_hash_ = CardHash(target);

  const LoadResult loaded = LoadCustomer(target);
  switch (loaded.status) {
    case LoadStatus::kMemberNotFound: return SwitchOutcome{SwitchAnswer::kMemberNotFound, target.real_name, {}, {}};
    case LoadStatus::kMemberLookupFailed:
      logger_->Error("会员数据库查询失败，下次检查时重试:", loaded.error);
      last_card_hash_.clear();
      return SwitchOutcome{SwitchAnswer::kMemberLookupFailed, target.real_name, loaded.error.Message(), {}};
    case LoadStatus::kProfileFailed:
      return SwitchOutcome{SwitchAnswer::kProfileFailed, target.real_name, loaded.error.Message(), {}};
    case LoadStatus::kLoaded: break;
  }
  return SwitchOutcome{SwitchAnswer::kSwitched, target.real_name, {}, UserCount{current_user_index_ + 1, n, n > 1}};
}

void WebApp::HandleCheck(const httplib::Request&, httplib::Response& res) {
  std::unique_lock lock(display_lock_, std::defer_lock);
  if (!lock.try_lock_for(display_wait_)) {
    logger_->Info("检查刷卡记录时另一位客户仍在加载，本次检查跳过");
    return res.set_content(DisplayAnswer(false, kCheckBusyText), kDefaultContentType);
  }
  res.set_content(CheckAnswerBody(CheckSwipes()), kDefaultContentType);
}

void WebApp::HandleSwitchUser(const httplib::Request& req, httplib::Response& res) {
  constexpr const char* kJsonType = "application/json";
  const std::string direction = req.has_param("direction") ? req.get_param_value("direction") : "";
  if (direction != "prev" && direction != "next")
    return res.set_content(DisplayAnswer(false, "无效的方向参数"), kJsonType);
  std::unique_lock lock(display_lock_, std::defer_lock);
  if (!lock.try_lock_for(display_wait_)) {
    logger_->Info("切换用户时另一位客户仍在加载，本次切换未执行");
    return res.set_content(DisplayAnswer(false, kSwitchBusyText), kJsonType);
  }
  const SwitchOutcome outcome = SwitchUser(direction == "prev" ? SwitchDirection::kPrevious : SwitchDirection::kNext);
  res.set_content(SwitchAnswerBody(outcome), kJsonType);
}

void WebApp::StartMonitoring() {
  const int64_t interval =
      config_->monitoring.check_interval < 1 ? kDefaultCheckInterval : config_->monitoring.check_interval;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    logger_->Debug("后台监控检查...");
  }
}

WebApp::DisplayState WebApp::State() {
  std::lock_guard lock(display_lock_);
  return DisplayState{last_card_hash_, profile_answer_.load() != nullptr, cached_user_info_, current_user_index_};
}
