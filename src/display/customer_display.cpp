#include "display/customer_display.h"

#include <future>

#include <fmt/format.h>

namespace tidewell {

std::string CardHash(const CardRecord& r) { return fmt::format("{}-{}-{}", r.paper_id, r.real_name, r.client_name); }

CustomerDisplay::CustomerDisplay(DisplaySources sources, StoreAccount account, std::shared_ptr<Logger> logger,
                                 std::shared_ptr<Clock> clock, std::chrono::milliseconds display_wait)
    : sources_(std::move(sources)),
      account_(std::move(account)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      display_wait_(display_wait) {}

CheckOutcome CustomerDisplay::Check() {
  if (!lock_.TryLockFor(display_wait_)) {
    logger_->Info("检查刷卡记录时另一位客户仍在加载，本次检查跳过");
    return CheckOutcome{CheckStep::kBusy, {}, {}};
  }
  MutexLock lock(lock_, std::adopt_lock);
  CheckOutcome outcome = CheckLocked();
  if (on_change_) on_change_(outcome);
  return outcome;
}

SwitchOutcome CustomerDisplay::Switch(SwitchDirection direction) {
  if (!lock_.TryLockFor(display_wait_)) {
    logger_->Info("切换用户时另一位客户仍在加载，本次切换未执行");
    return SwitchOutcome{SwitchStep::kBusy, {}, {}};
  }
  MutexLock lock(lock_, std::adopt_lock);
  SwitchOutcome outcome = SwitchLocked(direction);
  if (on_change_) on_change_(outcome);
  return outcome;
}

bool CustomerDisplay::RotationDueNow() {
  if (!lock_.TryLock()) return false;
  MutexLock lock(lock_, std::adopt_lock);
  return RotationDue();
}

bool CustomerDisplay::RetryDueNow() {
  if (!lock_.TryLock()) return false;
  MutexLock lock(lock_, std::adopt_lock);
  return retry_ && clock_->MonotonicNow() >= retry_->due;
}

CustomerDisplay::Snapshot CustomerDisplay::State() {
  MutexLock lock(lock_);
  std::optional<std::string> paper_id;
  if (shown_) paper_id = shown_->paper_id;
  return Snapshot{last_card_hash_, ShownProfile() != nullptr, paper_id, current_user_index_};
}

void CustomerDisplay::ClearShownCustomer() {
  shown_profile_.store(nullptr);
  shown_.reset();
  last_card_hash_.clear();
}

bool CustomerDisplay::DropIf(const Result<bool>& holds, const char* failed_text, const char* dropped_text) {
  // A test that fails says nothing about the customer: logged, and the customer stays.
  if (!holds) {
    logger_->Error(failed_text, holds.error());
    return false;
  }
  if (!*holds) return false;
  logger_->Info(dropped_text, shown_->real_name);
  ClearShownCustomer();
  return true;
}

CustomerDisplay::Presence CustomerDisplay::DropShownCustomerIfSeatedOrGone() {
  if (!shown_) return Presence::kWaiting;
  const std::string paper_id = shown_->paper_id;
  const std::string real_name = shown_->real_name;
  if (DropIf(sources_.usage_monitor->SeatedNow(paper_id, real_name),
             "检查用户上机状态失败:", "检测到缓存的用户已上机，清除缓存:"))
    return Presence::kSeated;
  if (DropIf(sources_.usage_monitor->HasLeft(paper_id, real_name),
             "检查用户下机状态失败:", "检测到缓存的用户已下机，清除缓存:"))
    return Presence::kGone;
  return Presence::kWaiting;
}

bool CustomerDisplay::RotationDue() const {
  return !last_rotation_time_ || clock_->MonotonicNow() - *last_rotation_time_ > kRotationInterval;
}

const CardRecord& CustomerDisplay::PickCandidate(const std::vector<CardRecord>& waiting) {
  const auto n = static_cast<int64_t>(waiting.size());
  const bool due = RotationDue();
  // Keep the shown customer while no rotation is due.
  if (shown_ && !due) {
    for (int64_t i = 0; i < n; ++i) {
      const CardRecord& r = waiting[static_cast<size_t>(i)];
      if (r.paper_id == shown_->paper_id && r.real_name == shown_->real_name) {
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

void CustomerDisplay::NoteLoadResult(const std::string& card_hash, bool passing_fault) {
  if (!passing_fault) {
    retry_.reset();
    return;
  }
  const size_t failures = retry_ && retry_->card_hash == card_hash ? retry_->failures + 1 : 1;
  if (failures > std::size(kLoadRetryDelays)) {
    retry_.reset();
    return;
  }
  retry_ = OwedRetry{card_hash, failures, clock_->MonotonicNow() + kLoadRetryDelays[failures - 1]};
}

bool CustomerDisplay::RetryDue(const std::string& card_hash) const {
  return retry_ && retry_->card_hash == card_hash && clock_->MonotonicNow() >= retry_->due;
}

LoadOutcome CustomerDisplay::Load(const CardRecord& holder, int64_t waiting_count) {
  LoadOutcome outcome{LoadStatus::kLoaded, holder.real_name, {}, {}};
  const std::string card_hash = CardHash(holder);
  // The login needs nothing of the member: it runs beside the lookup, each a round trip or more
  // to the vendor's cloud, and the fetch waits for both. Where no thread can be had, the login
  // runs after the lookup instead.
  std::future<Result<>> login = std::async(std::launch::async | std::launch::deferred, [this] {
    return sources_.profile_service->LogIn(account_.username, account_.password);
  });
  auto member =
      sources_.member_service->FindMemberByPaperIDAndRealName(holder.paper_id, holder.real_name, account_.store_id);
  const Result<> logged_in = login.get();
  if (!member) {
    outcome.error = member.error().Message();
    if (member.error().kind == ErrorKind::kNotFound) {
      outcome.status = LoadStatus::kMemberNotFound;
      NoteLoadResult(card_hash, false);
      return outcome;
    }
    // Not a verdict on membership: the card holder is looked up again while they wait.
    NoteLoadResult(card_hash, true);
    logger_->Error(retry_ ? "会员数据库查询失败，稍后重试:" : "会员数据库查询失败:", member.error());
    outcome.status = LoadStatus::kMemberLookupFailed;
    return outcome;
  }
  auto profile = logged_in ? sources_.profile_service->FetchProfile(member->id)
                           : Result<ProfileResponse>(std::unexpected(logged_in.error()));
  if (!profile) {
    NoteLoadResult(card_hash, IsPassingFault(profile.error().kind));
    outcome.status = LoadStatus::kProfileFailed;
    outcome.error = profile.error().Message();
    return outcome;
  }
  NoteLoadResult(card_hash, false);
  shown_profile_.store(std::make_shared<const ProfileResponse>(std::move(*profile)));
  const auto now = clock_->WallNow();
  shown_ = ShownCustomer{holder.paper_id, holder.real_name, member->id, now};
  outcome.count = UserCount{current_user_index_ + 1, waiting_count, waiting_count > 1};
  return outcome;
}

CheckOutcome CustomerDisplay::CheckLocked() {
  logger_->Debug("正在检查最新刷卡记录...");
  // Whatever this finds, the waiting list below decides the answer.
  (void)DropShownCustomerIfSeatedOrGone();

  auto pending = sources_.card_reader->GetAllPendingCardRecords();
  if (!pending) {
    logger_->Error("获取刷卡记录失败:", pending.error());
    return CheckOutcome{CheckStep::kCardsUnreadable, pending.error().Message(), {}};
  }
  if (pending->empty()) {
    logger_->Debug("没有符合条件的刷卡记录");
    return CheckOutcome{CheckStep::kNoneWaiting, {}, {}};
  }
  const CardRecord& candidate = PickCandidate(*pending);
  const std::string hash = CardHash(candidate);
  // The card holder taken up last is loaded again only when a fault of the way cost their last
  // load and the retry is due.
  if (hash == last_card_hash_ && !RetryDue(hash)) {
    switch (DropShownCustomerIfSeatedOrGone()) {
      case Presence::kSeated: return CheckOutcome{CheckStep::kShownSeated, {}, {}};
      case Presence::kGone: return CheckOutcome{CheckStep::kShownGone, {}, {}};
      case Presence::kWaiting: break;
    }
    return CheckOutcome{CheckStep::kStillWaiting, {}, {}};
  }

  // A candidate who is no member, or whose profile the back office refused, is not tried again
  // while they stay the candidate; one whose load a fault of the way cost is, a few times (Load).
  last_card_hash_ = hash;
  logger_->Debug("检测到新的刷卡记录:", candidate.real_name);
  CheckOutcome outcome{CheckStep::kNewCandidate, {}, Load(candidate, static_cast<int64_t>(pending->size()))};
  if (outcome.load.status == LoadStatus::kMemberNotFound) logger_->Error("未找到会员信息:", outcome.load.error);
  if (outcome.load.status == LoadStatus::kProfileFailed) logger_->Error("获取用户画像失败:", outcome.load.error);
  return outcome;
}

SwitchOutcome CustomerDisplay::SwitchLocked(SwitchDirection direction) {
  auto pending = sources_.card_reader->GetAllPendingCardRecords();
  if (!pending) return SwitchOutcome{SwitchStep::kCardsUnreadable, pending.error().Message(), {}};
  if (pending->empty()) return SwitchOutcome{SwitchStep::kNoneWaiting, {}, {}};
  const auto n = static_cast<int64_t>(pending->size());
  current_user_index_ = (current_user_index_ + (direction == SwitchDirection::kPrevious ? n - 1 : 1)) % n;
  const CardRecord& target = (*pending)[static_cast<size_t>(current_user_index_)];
  last_card_hash_ = CardHash(target);
  return SwitchOutcome{SwitchStep::kTargetTaken, {}, Load(target, n)};
}

}  // namespace tidewell
