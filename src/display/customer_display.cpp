#include "display/customer_display.h"

#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "common/personal_data.h"
#include "display/profile_store.h"

namespace tidewell {

// A readable key, not a digest. It includes client_name, so the same person with a record from
// another client counts as a new candidate. The two hyphens keep it from being empty, so a cleared
// last_card_hash_ matches no record.
std::string CardHash(const CardRecord& r) { return fmt::format("{}-{}-{}", r.paper_id, r.real_name, r.client_name); }

CustomerDisplay::CustomerDisplay(DisplaySources sources, StoreAccount account, std::shared_ptr<Logger> logger,
                                 std::shared_ptr<Clock> clock, std::chrono::milliseconds display_wait,
                                 std::shared_ptr<SourceHealth> health, RetrySpacing spacing)
    : sources_(std::move(sources)),
      account_(std::move(account)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      display_wait_(display_wait),
      health_(health ? std::move(health) : std::make_shared<SourceHealth>(clock_, logger_)),
      spacing_(spacing) {}

namespace {
constexpr char kCheckBusyLine[] = "检查刷卡记录时另一位客户仍在加载，本次检查跳过";
constexpr char kSwitchBusyLine[] = "切换用户时另一位客户仍在加载，本次切换未执行";
}  // namespace

bool CustomerDisplay::TakeDisplay(const char* busy_line) {
  if (lock_.TryLockFor(display_wait_)) return true;
  logger_->Info(busy_line);
  return false;
}

CheckOutcome CustomerDisplay::Check(CheckMode mode) {
  if (!TakeDisplay(kCheckBusyLine)) return CheckOutcome{CheckStep::kBusy, {}, {}};
  MutexLock lock(lock_, std::adopt_lock);
  return Told(CheckLocked(mode));
}

SwitchOutcome CustomerDisplay::Switch(SwitchDirection direction) {
  if (!TakeDisplay(kSwitchBusyLine)) return SwitchOutcome{SwitchStep::kBusy, {}, {}};
  MutexLock lock(lock_, std::adopt_lock);
  return Told(SwitchLocked(direction));
}

std::optional<SwitchOutcome> CustomerDisplay::SwitchTo(int64_t position) {
  if (!TakeDisplay(kSwitchBusyLine)) return SwitchOutcome{SwitchStep::kBusy, {}, {}};
  MutexLock lock(lock_, std::adopt_lock);
  if (std::optional<std::string> failure = FailingSourceText(DataSource::kBilling)) {
    Unconfirm();
    return Told(SwitchOutcome{SwitchStep::kCardsUnreadable, *failure, {}});
  }
  auto pending = Ask(DataSource::kBilling, [&] { return sources_.card_reader->GetAllPendingCardRecords(); });
  SwitchOutcome outcome;
  if (!pending) {
    outcome = SwitchOutcome{SwitchStep::kCardsUnreadable, pending.error().Message(), {}};
  } else if (pending->empty()) {
    PublishQueue(*pending);
    outcome = SwitchOutcome{SwitchStep::kNoneWaiting, {}, {}};
  } else {
    // The page's list may be a moment older than the one read now: a position past its end is
    // refused, not wrapped round to someone else.
    if (position < 1 || position > static_cast<int64_t>(pending->size())) {
      PublishQueue(*pending);
      return std::nullopt;
    }
    outcome = SwitchToIndex(*pending, position - 1);
  }
  return Told(outcome);
}

bool CustomerDisplay::RotationDueNow() {
  if (!lock_.TryLock()) return false;
  MutexLock lock(lock_, std::adopt_lock);
  return RotationDue();
}

bool CustomerDisplay::RetryDueNow() {
  if (!lock_.TryLock()) return false;
  MutexLock lock(lock_, std::adopt_lock);
  auto owed = owed_.find(last_card_hash_);
  if (owed == owed_.end()) return false;
  const DataSource source = owed->second.source;
  return OwedLoadDue(owed->second, clock_->MonotonicNow(), health_->Failing(source), health_->Returns(source));
}

CustomerDisplay::Snapshot CustomerDisplay::State() {
  MutexLock lock(lock_);
  std::optional<std::string> paper_id;
  if (shown_) paper_id = shown_->paper_id;
  return Snapshot{last_card_hash_, ShownProfile() != nullptr, paper_id, current_user_index_};
}

// The hash goes too, so the next candidate is loaded even if it is the same person. The list
// position and the rotation time stay.
void CustomerDisplay::ClearShownCustomer() {
  shown_profile_.store(nullptr);
  shown_.reset();
  last_card_hash_.clear();
}

namespace {

// What a request to each source says in front of its cause, for a source that only its probe
// has met failing so far (one missing since the start).
const char* RequestFailureText(DataSource source) {
  switch (source) {
    case DataSource::kBilling: return "查询刷卡记录失败: ";
    case DataSource::kMembers: return "查询会员信息失败: ";
    case DataSource::kBackoffice: return "认证失败: ";
  }
  return "";
}

// What a request to a failing source met: the last request's failure, or the request's own
// text in front of the probe's cause.
std::optional<Error> FailureMet(const SourceHealth& health, DataSource source) {
  if (std::optional<Error> met = health.LastRequestFailure(source)) return met;
  if (std::optional<Error> probed = health.LastFailure(source)) return WrapError(RequestFailureText(source), *probed);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CustomerDisplay::FailingSourceText(DataSource source) const {
  if (std::optional<Error> met = FailureMet(*health_, source)) return met->Message();
  return std::nullopt;
}

void CustomerDisplay::Unconfirm() {
  ProfileState current = ProfileState::kCurrent;
  shown_state_.compare_exchange_strong(current, ProfileState::kPrevious);
}

bool CustomerDisplay::IsShown(const CardRecord& record) const {
  return shown_ && record.paper_id == shown_->paper_id && record.real_name == shown_->real_name;
}

bool CustomerDisplay::DropIf(const Result<bool>& holds, const char* failed_text, const char* dropped_text,
                             ProfileState dropped_as) {
  // A test that fails says nothing about the customer: logged, and the customer stays.
  if (!holds) {
    logger_->LogError(failed_text, holds.error());
    return false;
  }
  if (!*holds) return false;
  logger_->Info(dropped_text, MaskName(shown_->real_name));
  ClearShownCustomer();
  shown_state_.store(dropped_as);
  return true;
}

CustomerDisplay::Presence CustomerDisplay::DropShownCustomerIfSeatedOrGone() {
  if (!shown_) return Presence::kWaiting;
  const std::string paper_id = shown_->paper_id;
  const std::string real_name = shown_->real_name;
  if (DropIf(Ask(DataSource::kBilling, [&] { return sources_.usage_monitor->SeatedNow(paper_id, real_name); }),
             "检查用户上机状态失败:", "检测到缓存的用户已上机，清除缓存:", ProfileState::kSeated))
    return Presence::kSeated;
  // A first test that met a fault of the way leaves the database failing: the second would only
  // wait out the same time-out.
  if (health_->Failing(DataSource::kBilling)) return Presence::kWaiting;
  if (DropIf(Ask(DataSource::kBilling, [&] { return sources_.usage_monitor->HasLeft(paper_id, real_name); }),
             "检查用户下机状态失败:", "检测到缓存的用户已下机，清除缓存:", ProfileState::kLeft))
    return Presence::kGone;
  return Presence::kWaiting;
}

bool CustomerDisplay::RotationDue() const {
  // Due at once when no rotation has happened yet, and otherwise after strictly more than
  // kRotationInterval. The monotonic clock keeps changes of the system time out of it.
  return !last_rotation_time_ || clock_->MonotonicNow() - *last_rotation_time_ > kRotationInterval;
}

const CardRecord& CustomerDisplay::PickCandidate(const std::vector<CardRecord>& waiting) {
  const auto n = static_cast<int64_t>(waiting.size());
  const bool due = RotationDue();
  // Keep the shown customer while no rotation is due.
  if (shown_ && !due) {
    for (int64_t i = 0; i < n; ++i) {
      const CardRecord& r = waiting[static_cast<size_t>(i)];
      if (IsShown(r)) {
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

void CustomerDisplay::Owe(const std::string& card_hash, DataSource source, uint64_t returns_seen) {
  auto previous = owed_.find(card_hash);
  OwedLoad next = NextOwedLoad(previous == owed_.end() ? nullptr : &previous->second, card_hash, source, returns_seen,
                               clock_->MonotonicNow(), spacing_);
  if (previous == owed_.end() && owed_.size() >= kMaxOwedLoads) owed_.erase(owed_.begin());
  owed_[card_hash] = std::move(next);
}

bool CustomerDisplay::LoadAgain(const CardRecord& candidate, CheckMode mode) const {
  // By hand the waiting customer is loaded now, unless they are the one shown already with a
  // profile fetched for this visit (one kept from before is fetched anew).
  if (mode == CheckMode::kNow) {
    std::shared_ptr<const ShownProfileData> shown = shown_profile_.load();
    return !IsShown(candidate) || (shown && shown->kept_at);
  }
  auto owed = owed_.find(CardHash(candidate));
  if (owed == owed_.end()) return false;
  const DataSource source = owed->second.source;
  return OwedLoadDue(owed->second, clock_->MonotonicNow(), health_->Failing(source), health_->Returns(source));
}

LoadOutcome CustomerDisplay::Load(const CardRecord& holder, int64_t waiting_count, CheckMode mode,
                                  std::string* failure_log_text,
                                  const std::function<void(const LoadOutcome&)>& tell_kept) {
  LoadOutcome outcome{LoadStatus::kLoaded, holder.real_name, {}, {}, std::nullopt};
  const auto failed_with = [&](const Error& cause) {
    outcome.error = cause.Message();
    if (failure_log_text) *failure_log_text = cause.LogText();
  };
  const std::string card_hash = CardHash(holder);
  const UserCount count = UserCount::Of(current_user_index_ + 1, waiting_count);
  // What this PC kept of the card holder's last visit: shown at once, and while the vendor's
  // cloud cannot be reached, plainly as what it is — a profile of that time.
  std::optional<KeptProfile> kept;
  if (sources_.kept_profiles) kept = sources_.kept_profiles->Find(holder.paper_id, holder.real_name);
  bool kept_shown = false;
  const auto show_kept = [&]() REQUIRES(lock_) {
    if (kept_shown) return;
    kept_shown = true;
    shown_profile_.store(std::make_shared<const ShownProfileData>(ShownProfileData{kept->profile, kept->fetched_at}));
    shown_ = ShownCustomer{holder.paper_id, holder.real_name, 0, kept->fetched_at};
    shown_state_.store(ProfileState::kCurrent);
  };
  const auto kept_outcome = [&](const Error* cause) REQUIRES(lock_) {
    show_kept();
    LoadOutcome shown{LoadStatus::kKept, holder.real_name, {}, count, kept->fetched_at};
    if (cause) {
      shown.error = cause->Message();
      if (failure_log_text) *failure_log_text = cause->LogText();
    }
    return shown;
  };
  // A definite answer (not a member, the profile refused) is never covered by a kept profile.
  const auto unconfirm_unless_shown = [&]() REQUIRES(lock_) {
    if (kept_shown) {
      shown_profile_.store(nullptr);
      shown_.reset();
      shown_state_.store(ProfileState::kNone);
    } else if (!IsShown(holder)) {
      Unconfirm();
    }
  };
  // A source known to fail is not asked: its probe tells when it is back, and the card holder is
  // owed a load until then. The answer is what the source said last.
  if (mode != CheckMode::kNow) {
    for (DataSource source : {DataSource::kMembers, DataSource::kBackoffice}) {
      std::optional<Error> failure = FailureMet(*health_, source);
      if (!failure) continue;
      Owe(card_hash, source, health_->Returns(source));
      if (kept) return kept_outcome(&*failure);
      outcome.status = source == DataSource::kMembers ? LoadStatus::kMemberLookupFailed : LoadStatus::kProfileFailed;
      failed_with(*failure);
      unconfirm_unless_shown();
      return outcome;
    }
  }
  if (kept) {
    LoadOutcome first = kept_outcome(nullptr);
    if (tell_kept) tell_kept(first);
  }
  // The login needs nothing of the member: it runs beside the lookup, each a round trip or more
  // to the vendor's cloud, and the fetch waits for both. Where no thread can be had, the login
  // runs after the lookup instead.
  // A load owed after a try that failed is due once the source has come back since the try began.
  uint64_t backoffice_returns = 0;
  std::future<Result<>> login =
      std::async(std::launch::async | std::launch::deferred, [this, &backoffice_returns]() -> Result<> {
        SourceRequest request(*health_, DataSource::kBackoffice);
        backoffice_returns = request.ReturnsAtStart();
        Result<> logged_in = sources_.profile_service->LogIn(account_.username, account_.password);
        request.Done(logged_in);
        return logged_in;
      });
  SourceRequest member_request(*health_, DataSource::kMembers);
  auto member = sources_.member_service->FindStoreMember(holder.paper_id, holder.real_name, account_.store_id);
  member_request.Done(member);
  const Result<> logged_in = login.get();
  if (!member) {
    if (member.error().kind == ErrorKind::kNotFound) {
      failed_with(member.error());
      unconfirm_unless_shown();
      outcome.status = LoadStatus::kMemberNotFound;
      owed_.erase(card_hash);
      // No longer a member here: nothing of theirs is kept.
      if (sources_.kept_profiles) sources_.kept_profiles->Forget(holder.paper_id, holder.real_name);
      return outcome;
    }
    // Not a verdict on membership: the card holder is looked up again while they wait.
    Owe(card_hash, DataSource::kMembers, member_request.ReturnsAtStart());
    logger_->LogError("会员数据库查询失败，稍后重试:", member.error());
    if (kept) return kept_outcome(&member.error());
    failed_with(member.error());
    unconfirm_unless_shown();
    outcome.status = LoadStatus::kMemberLookupFailed;
    return outcome;
  }
  Result<ProfileResponse> profile = std::unexpected(Error{});
  if (!logged_in) {
    profile = std::unexpected(logged_in.error());
  } else {
    SourceRequest fetch(*health_, DataSource::kBackoffice);
    backoffice_returns = fetch.ReturnsAtStart();
    profile = sources_.profile_service->FetchProfile(member->id);
    fetch.Done(profile);
  }
  if (!profile) {
    const bool passing = IsTransientFault(profile.error().kind);
    if (passing) Owe(card_hash, DataSource::kBackoffice, backoffice_returns);
    else owed_.erase(card_hash);
    if (passing && kept) return kept_outcome(&profile.error());
    outcome.status = LoadStatus::kProfileFailed;
    failed_with(profile.error());
    unconfirm_unless_shown();
    return outcome;
  }
  owed_.erase(card_hash);
  const auto now = clock_->WallNow();
  if (sources_.kept_profiles) {
    if (auto keep = sources_.kept_profiles->Keep(holder.paper_id, holder.real_name, *profile, now); !keep)
      logger_->LogError("保存客户画像到本机失败:", keep.error());
  }
  shown_profile_.store(std::make_shared<const ShownProfileData>(ShownProfileData{std::move(*profile), std::nullopt}));
  shown_ = ShownCustomer{holder.paper_id, holder.real_name, member->id, now};
  shown_state_.store(ProfileState::kCurrent);
  outcome.count = count;
  return outcome;
}

CheckOutcome CustomerDisplay::CheckLocked(CheckMode mode) {
  logger_->Debug("正在检查最新刷卡记录...");
  // While the billing database is known to fail, its probe tells when it is back; a check that
  // asked it anyway would only wait out the time-outs. Nobody can be confirmed at the counter.
  if (mode != CheckMode::kNow) {
    if (std::optional<std::string> failure = FailingSourceText(DataSource::kBilling)) {
      Unconfirm();
      return CheckOutcome{CheckStep::kCardsUnreadable, *failure, {}};
    }
  }
  // Whatever this finds, the waiting list below decides the answer.
  (void)DropShownCustomerIfSeatedOrGone();

  auto pending = Ask(DataSource::kBilling, [&] { return sources_.card_reader->GetAllPendingCardRecords(); });
  if (!pending) {
    logger_->LogError("获取刷卡记录失败:", pending.error());
    Unconfirm();
    return CheckOutcome{CheckStep::kCardsUnreadable, pending.error().Message(), {}};
  }
  // Loads are owed only to card holders who still wait.
  std::erase_if(owed_, [&](const auto& entry) {
    return std::none_of(pending->begin(), pending->end(),
                        [&](const CardRecord& r) { return CardHash(r) == entry.first; });
  });
  PublishQueue(*pending);
  if (pending->empty()) {
    logger_->Debug("没有符合条件的刷卡记录");
    Unconfirm();
    return CheckOutcome{CheckStep::kNoneWaiting, {}, {}};
  }
  const CardRecord& candidate = PickCandidate(*pending);
  const std::string hash = CardHash(candidate);
  // The card holder taken up last is loaded again only when a load is owed to them and due, or
  // by hand.
  if (hash == last_card_hash_ && !LoadAgain(candidate, mode)) {
    switch (DropShownCustomerIfSeatedOrGone()) {
      case Presence::kSeated: return CheckOutcome{CheckStep::kShownSeated, {}, {}};
      case Presence::kGone: return CheckOutcome{CheckStep::kShownGone, {}, {}};
      case Presence::kWaiting: break;
    }
    if (IsShown(candidate)) shown_state_.store(ProfileState::kCurrent);
    else Unconfirm();
    return CheckOutcome{CheckStep::kStillWaiting, {}, {}};
  }

  // A candidate who is no member, or whose profile the back office refused, is not tried again
  // while they stay the candidate; one whose load a fault of the way cost is, as long as they
  // wait (Load).
  last_card_hash_ = hash;
  logger_->Debug("检测到新的刷卡记录:", MaskName(candidate.real_name));
  std::string failure_log_text;
  const auto tell_kept = [this, &pending](const LoadOutcome& kept) REQUIRES(lock_) {
    PublishQueue(*pending);
    if (on_change_) on_change_(CheckOutcome{CheckStep::kNewCandidate, {}, kept});
  };
  CheckOutcome outcome{CheckStep::kNewCandidate,
                       {},
                       Load(candidate, static_cast<int64_t>(pending->size()), mode, &failure_log_text, tell_kept)};
  PublishQueue(*pending);
  if (outcome.load.status == LoadStatus::kMemberNotFound) logger_->LogError("未找到会员信息:", failure_log_text);
  if (outcome.load.status == LoadStatus::kProfileFailed) logger_->LogError("获取用户画像失败:", failure_log_text);
  if (outcome.load.status == LoadStatus::kKept && !failure_log_text.empty())
    logger_->LogError("获取用户画像失败，显示本机保存的画像:", failure_log_text);
  return outcome;
}

SwitchOutcome CustomerDisplay::SwitchLocked(SwitchDirection direction) {
  if (std::optional<std::string> failure = FailingSourceText(DataSource::kBilling)) {
    Unconfirm();
    return SwitchOutcome{SwitchStep::kCardsUnreadable, *failure, {}};
  }
  auto pending = Ask(DataSource::kBilling, [&] { return sources_.card_reader->GetAllPendingCardRecords(); });
  if (!pending) return SwitchOutcome{SwitchStep::kCardsUnreadable, pending.error().Message(), {}};
  if (pending->empty()) {
    PublishQueue(*pending);
    return SwitchOutcome{SwitchStep::kNoneWaiting, {}, {}};
  }
  const auto n = static_cast<int64_t>(pending->size());
  return SwitchToIndex(*pending, (current_user_index_ + (direction == SwitchDirection::kPrevious ? n - 1 : 1)) % n);
}

SwitchOutcome CustomerDisplay::SwitchToIndex(const std::vector<CardRecord>& pending, int64_t target_index) {
  const auto n = static_cast<int64_t>(pending.size());
  current_user_index_ = target_index;
  const CardRecord& target = pending[static_cast<size_t>(current_user_index_)];
  last_card_hash_ = CardHash(target);
  const auto tell_kept = [this, &pending](const LoadOutcome& kept) REQUIRES(lock_) {
    PublishQueue(pending);
    if (on_change_) on_change_(SwitchOutcome{SwitchStep::kTargetTaken, {}, kept});
  };
  SwitchOutcome outcome{SwitchStep::kTargetTaken, {}, Load(target, n, CheckMode::kAsDue, nullptr, tell_kept)};
  PublishQueue(pending);
  return outcome;
}

void CustomerDisplay::PublishQueue(const std::vector<CardRecord>& pending) {
  auto queue = std::make_shared<Queue>();
  queue->names.reserve(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    queue->names.push_back(pending[i].real_name);
    if (queue->current == 0 && IsShown(pending[i])) queue->current = static_cast<int64_t>(i) + 1;
  }
  queue_.store(std::move(queue));
}

}  // namespace tidewell
