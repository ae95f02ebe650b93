#include "display/answers.h"

#include <ctime>

#include <fmt/format.h>

#include "common/json_writer.h"
#include "common/local_time.h"
#include "sources/reply_codec.h"

namespace tidewell {

// The keys are written in ascending order by hand, so a new member has to be inserted at its
// alphabetical place.
std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> has_profile,
                          std::optional<UserCount> user_count) {
  JsonWriter w;
  w.BeginObject();
  // Tests whether a value was given, not the value itself: false still writes hasProfile as false,
  // while nullopt leaves the key out.
  if (has_profile) w.Key("hasProfile").Boolean(*has_profile);
  w.Key("message").String(message);
  w.Key("success").Boolean(success);
  if (user_count) {
    w.Key("userCount").BeginObject();
    w.Key("current").Integer(user_count->current);
    w.Key("show").Boolean(user_count->show);
    w.Key("total").Integer(user_count->total);
    w.EndObject();
  }
  w.EndObject();
  return w.Take() + "\n";
}

namespace {

// The page keeps what it shows, and says so.
constexpr char kCheckBusyText[] = "正在加载其他客户的画像，请稍后再试";
constexpr char kSwitchBusyText[] = "正在加载其他客户的画像，本次切换未执行，请稍后再试";

// "12月30日 20:14", in local time: when a kept profile was fetched.
std::string MonthDayTime(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalTime(std::chrono::system_clock::to_time_t(t));
  return fmt::format("{}月{}日 {:02}:{:02}", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// A kept profile on show: first while the fresh one is fetched, or because it could not be.
std::string KeptBody(const LoadOutcome& load) {
  std::string message = "已显示 " + load.name + " 的离线资料（更新于 " +
                        (load.kept_at ? MonthDayTime(*load.kept_at) : std::string()) + "）";
  message += load.error.empty() ? "，正在更新" : "，暂时无法更新: " + load.error;
  return DisplayAnswer(true, message, true, load.count);
}

// A check that took up a new card holder reports a missing member or a failed fetch as a
// check that worked (success true, no profile); a switch reports them as a failed switch.
std::string CheckLoadBody(const LoadOutcome& load) {
  switch (load.status) {
    case LoadStatus::kMemberNotFound: return DisplayAnswer(true, "未找到会员信息: " + load.name, false);
    // Answered as a failed profile fetch is: the cause, and no profile.
    case LoadStatus::kMemberLookupFailed: return DisplayAnswer(true, load.error, false);
    case LoadStatus::kProfileFailed: return DisplayAnswer(true, "获取画像失败: " + load.error, false);
    case LoadStatus::kLoaded: return DisplayAnswer(true, "已加载 " + load.name + " 的画像", true, load.count);
    case LoadStatus::kKept: return KeptBody(load);
  }
  return DisplayAnswer(false, "");
}

std::string SwitchLoadBody(const LoadOutcome& load) {
  switch (load.status) {
    case LoadStatus::kMemberNotFound: return DisplayAnswer(false, "未找到会员信息: " + load.name);
    case LoadStatus::kMemberLookupFailed: return DisplayAnswer(false, load.error);
    case LoadStatus::kProfileFailed: return DisplayAnswer(false, "获取画像失败: " + load.error);
    case LoadStatus::kLoaded: return DisplayAnswer(true, "已切换到 " + load.name + " 的画像", true, load.count);
    case LoadStatus::kKept: return KeptBody(load);
  }
  return DisplayAnswer(false, "");
}

}  // namespace

std::string CheckAnswerBody(const CheckOutcome& o) {
  switch (o.step) {
    case CheckStep::kBusy: return DisplayAnswer(false, kCheckBusyText);
    case CheckStep::kCardsUnreadable: return DisplayAnswer(false, o.error);
    case CheckStep::kNoneWaiting:
    // For kStillWaiting, hasProfile false means that this check loaded nothing new; a profile
    // loaded earlier may still be on display, and ProfileAnswerBody is what reports it.
    case CheckStep::kStillWaiting: return DisplayAnswer(true, "等待刷卡...", false, UserCount{});
    case CheckStep::kShownSeated: return DisplayAnswer(true, "用户已上机，缓存已清除", false);
    case CheckStep::kShownGone: return DisplayAnswer(true, "用户已下机，缓存已清除", false);
    case CheckStep::kNewCandidate: return CheckLoadBody(o.load);
  }
  return DisplayAnswer(false, "");
}

std::string SwitchAnswerBody(const SwitchOutcome& o) {
  switch (o.step) {
    case SwitchStep::kBusy: return DisplayAnswer(false, kSwitchBusyText);
    case SwitchStep::kCardsUnreadable: return DisplayAnswer(false, "获取用户列表失败: " + o.error);
    case SwitchStep::kNoneWaiting: return DisplayAnswer(false, "当前没有用户，请等待刷卡");
    case SwitchStep::kTargetTaken: return SwitchLoadBody(o.load);
  }
  return DisplayAnswer(false, "");
}

std::string InvalidDirectionBody() { return DisplayAnswer(false, "无效的方向参数"); }

std::string InvalidPositionBody() { return DisplayAnswer(false, "无效的位置参数"); }

std::string QueueAnswerBody(const CustomerDisplay::Queue* queue) {
  JsonWriter w;
  w.BeginObject();
  w.Key("current").Integer(queue ? queue->current : 0);
  w.Key("queue").BeginArray();
  if (queue) {
    for (size_t i = 0; i < queue->names.size(); ++i) {
      w.BeginObject();
      w.Key("name").String(queue->names[i]);
      w.Key("position").Integer(static_cast<int64_t>(i) + 1);
      w.EndObject();
    }
  }
  w.EndArray();
  w.Key("success").Boolean(true);
  w.EndObject();
  return w.Take() + "\n";
}

std::string ProfileAnswerBody(const ProfileResponse* profile,
                              std::optional<std::chrono::system_clock::time_point> kept_at) {
  if (!profile) return DisplayAnswer(false, "没有可用的画像数据");
  JsonWriter w;
  w.BeginObject();
  if (kept_at) {
    const std::string since = MonthDayTime(*kept_at);
    w.Key("kept").BeginObject();
    w.Key("label").String("离线资料 · 更新于 " + since);
    w.Key("since").String(since);
    w.EndObject();
  }
  w.Key("profile");
  WriteProfileData(w, profile->data);
  w.Key("success").Boolean(true).EndObject();
  return w.Take() + "\n";
}

std::string StatusAnswerBody() {
  JsonWriter w;
  w.BeginObject().Key("message").String("系统运行正常").Key("success").Boolean(true);
  w.Key("time").String(LocalTimestamp('-')).EndObject();
  return w.Take() + "\n";
}

namespace {

// Removes at most one line feed, the one the body functions append. The empty test comes first
// because back() on an empty string is undefined.
std::string WithoutLineFeed(std::string body) {
  if (!body.empty() && body.back() == '\n') body.pop_back();
  return body;
}

}  // namespace

std::string DisplayEventData(const DisplayChange& change, const std::string& profile_answer,
                             const std::string& health_answer) {
  const bool is_check = std::holds_alternative<CheckOutcome>(change);
  const std::string answer =
      is_check ? CheckAnswerBody(std::get<CheckOutcome>(change)) : SwitchAnswerBody(std::get<SwitchOutcome>(change));
  // The bodies are single-line JSON objects of our own writing: they nest as they are.
  return "{\"answer\":" + WithoutLineFeed(answer) + ",\"health\":" + WithoutLineFeed(health_answer) + ",\"kind\":\"" +
         (is_check ? "check" : "switch") + "\",\"profileAnswer\":" + WithoutLineFeed(profile_answer) + "}";
}

std::string HealthEventData(const std::string& profile_answer, const std::string& health_answer) {
  return "{\"health\":" + WithoutLineFeed(health_answer) +
         ",\"kind\":\"health\",\"profileAnswer\":" + WithoutLineFeed(profile_answer) + "}";
}

namespace {

const char* ProfileStateKey(ProfileState state) {
  switch (state) {
    case ProfileState::kNone: return "none";
    case ProfileState::kCurrent: return "current";
    case ProfileState::kPrevious: return "previous";
    case ProfileState::kSeated: return "seated";
    case ProfileState::kLeft: return "left";
  }
  return "none";
}

}  // namespace

std::string HealthAnswerBody(const std::vector<SourceFailure>& failures, ProfileState profile_state) {
  JsonWriter w;
  w.BeginObject();
  w.Key("notice").String(HealthNotice(failures, LocalHourMinute));
  w.Key("profile_state").String(ProfileStateKey(profile_state));
  w.Key("sources").BeginArray();
  for (const SourceFailure& f : failures) {
    w.BeginObject();
    w.Key("cause").String(f.cause);
    w.Key("failing").Boolean(true);
    w.Key("key").String(std::string(SourceKey(f.source)));
    w.Key("name").String(std::string(SourceName(f.source)));
    w.Key("since").String(LocalHourMinute(f.since));
    w.EndObject();
  }
  w.EndArray();
  w.Key("success").Boolean(true);
  w.EndObject();
  return w.Take() + "\n";
}

}  // namespace tidewell
