#include "display/answers.h"

#include "common/json_writer.h"
#include "display/swipe_outcomes.h"

std::string DisplayAnswer(bool success, const std::string& message, std::optional<bool> hasProfile,
                          std::optional<UserCount> userCount) {
  JsonWriter w;
  w.beginObject();
  if (hasProfile) w.key("hasProfile").boolean(*hasProfile);
  w.key("message").string(message);
  w.key("success").boolean(success);
  if (userCount) {
    w.key("userCount").beginObject();
    w.key("current").integer(userCount->current);
    w.key("show").boolean(userCount->show);
    w.key("total").integer(userCount->total);
    w.endObject();
  }
  w.endObject();
  return w.take() + "\n";
}

std::string CheckAnswerBody(const CheckOutcome& o) {
  const UserCount nobody{0, 0, false};
  switch (o.answer) {
    case CheckAnswer::CardsUnreadable: return DisplayAnswer(false, o.error);
    case CheckAnswer::NoneWaiting:
    case CheckAnswer::StillWaiting: return DisplayAnswer(true, "等待刷卡...", false, nobody);
    case CheckAnswer::ShownSeated: return DisplayAnswer(true, "用户已上机，缓存已清除", false);
    case CheckAnswer::ShownGone: return DisplayAnswer(true, "用户已下机，缓存已清除", false);
    case CheckAnswer::MemberNotFound: return DisplayAnswer(true, "未找到会员信息: " + o.name, false);
    // Answered as a failed profile fetch is: the cause, and no profile.
    case CheckAnswer::MemberLookupFailed: return DisplayAnswer(true, o.error, false);
    case CheckAnswer::ProfileFailed: return DisplayAnswer(true, "获取画像失败: " + o.error, false);
    case CheckAnswer::Loaded: return DisplayAnswer(true, "已加载 " + o.name + " 的画像", true, o.count);
  }
  return DisplayAnswer(false, "");
}

std::string SwitchAnswerBody(const SwitchOutcome& o) {
  switch (o.answer) {
    case SwitchAnswer::CardsUnreadable: return DisplayAnswer(false, "获取用户列表失败: " + o.error);
    case SwitchAnswer::NoneWaiting: return DisplayAnswer(false, "当前没有用户，请等待刷卡");
    case SwitchAnswer::MemberNotFound: return DisplayAnswer(false, "未找到会员信息: " + o.name);
    case SwitchAnswer::MemberLookupFailed: return DisplayAnswer(false, o.error);
    case SwitchAnswer::ProfileFailed: return DisplayAnswer(false, "获取画像失败: " + o.error);
    case SwitchAnswer::Switched: return DisplayAnswer(true, "已切换到 " + o.name + " 的画像", true, o.count);
  }
  return DisplayAnswer(false, "");
}
