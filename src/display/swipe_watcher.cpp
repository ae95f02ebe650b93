#include "display/swipe_watcher.h"

namespace tidewell {

SwipeWatcher::SwipeWatcher(std::shared_ptr<CardReaderService> cards, CustomerDisplay& display,
                           std::chrono::milliseconds period)
    : cards_(std::move(cards)), display_(display), period_(period) {}

SwipeWatcher::~SwipeWatcher() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

SwipeWatcher::Listening SwipeWatcher::Listen() {
  MutexLock hold(lock_);
  ++listeners_;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.NotifyAll();
  return Listening(this);
}

void SwipeWatcher::Wake() {
  {
    MutexLock hold(lock_);
    woken_ = true;
  }
  wake_.NotifyAll();
}

void SwipeWatcher::Unlisten() {
  MutexLock hold(lock_);
  --listeners_;
}

void SwipeWatcher::Run() {
  MutexLock hold(lock_);
  for (;;) {
    wake_.Wait(lock_, [this]() REQUIRES(lock_) { return stopping_ || listeners_ > 0; });
    if (stopping_) return;
    // A page that comes back after everyone left gets the state as it is then.
    if (wake_.WaitFor(lock_, period_, [this]() REQUIRES(lock_) { return stopping_ || woken_; }) && stopping_) return;
    woken_ = false;
    if (listeners_ == 0) {
      last_list_.reset();
      continue;
    }
    hold.Unlock();
    Tick();
    hold.Lock();
  }
}

bool SwipeWatcher::Tick() {
  SourceHealth& health = display_.Health();
  bool changed = false;
  // A billing database known to fail is watched by its probe; the check answers from what it
  // said last, once until it is back.
  const bool not_asked = health.Failing(DataSource::kBilling);
  Result<std::vector<CardRecord>> waiting = std::unexpected(MakeError("", ErrorKind::kUnavailable));
  if (!not_asked) {
    SourceRequest request(health, DataSource::kBilling);
    waiting = cards_->GetAllPendingCardRecords();
    request.Done(waiting);
  }
  if (!waiting) {
    // The check reads the same list and reports the failure; once is enough until it mends.
    changed = !last_read_failed_;
    last_read_failed_ = true;
    last_list_.reset();
  } else {
    changed = last_read_failed_ || !last_list_ || *last_list_ != *waiting;
    last_read_failed_ = false;
    last_list_ = std::move(*waiting);
  }
  const bool anyone_waiting = last_list_ && !last_list_->empty();
  const bool rotation_due = anyone_waiting && display_.RotationDueNow();
  const bool retry_due = anyone_waiting && display_.RetryDueNow();
  if (!changed && !rotation_due && !retry_due && !check_pending_) return false;

  const CheckOutcome outcome = display_.Check();
  check_pending_ = outcome.step == CheckStep::kBusy;
  return true;
}

}  // namespace tidewell
