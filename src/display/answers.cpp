#include "display/answers.h"

#include "common/json_writer.h"
#include "display/swipe_outcomes.h"

std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> has_profile,
                          std::optional<UserCount> user_count) {
  JsonWriter w;
  w.BeginObject();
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

std::string CheckAnswerBody(const CheckOutcome& o) {
  const UserCount nobody{0, 0, false};
  switch (o.answer) {
    case CheckAnswer::kCardsUnreadable: return DisplayAnswer(false, o.error);
    case CheckAnswer::kNoneWaiting:
    case CheckAnswer::kStillWaiting: return DisplayAnswer(true, "等待刷卡...", false, nobody);
    case CheckAnswer::kShownSeated: return DisplayAnswer(true, "用户已上机，缓存已清除", false);
    case CheckAnswer::kShownGone: return DisplayAnswer(true, "用户已下机，缓存已清除", false);
    case CheckAnswer::kMemberNotFound: return DisplayAnswer(true, "未找到会员信息: " + o.name, false);
    // Answered as a failed profile fetch is: the cause, and no profile.
    case CheckAnswer::kMemberLookupFailed: return DisplayAnswer(true, o.error, false);
    case CheckAnswer::kProfileFailed: return DisplayAnswer(true, "获取画像失败: " + o.error, false);
    case CheckAnswer::kLoaded: return DisplayAnswer(true, "已加载 " + o.name + " 的画像", true, o.count);
  }
  return DisplayAnswer(false, "");
}

std::string SwitchAnswerBody(const SwitchOutcome& o) {
  switch (o.answer) {
    case SwitchAnswer::kCardsUnreadable: return DisplayAnswer(false, "获取用户列表失败: " + o.error);
    case SwitchAnswer::kNoneWaiting: return DisplayAnswer(false, "当前没有用户，请等待刷卡");
    case SwitchAnswer::kMemberNotFound: return DisplayAnswer(false, "未找到会员信息: " + o.name);
    case SwitchAnswer::kMemberLookupFailed: return DisplayAnswer(false, o.error);
    case SwitchAnswer::kProfileFailed: return DisplayAnswer(false, "获取画像失败: " + o.error);
    case SwitchAnswer::kSwitched: return DisplayAnswer(true, "已切换到 " + o.name + " 的画像", true, o.count);
  }
  return DisplayAnswer(false, "");
}
