// The display routes' answers, byte for byte: each outcome of a check or a switch as the page
// receives it, the profile answer, and the content types.

#include <gtest/gtest.h>

#include "display/answers.h"
#include "display/routes.h"
#include "support/fake_display_sources.h"
#include "support/temp_dir.h"

namespace tidewell {

namespace {

const std::string kWaiting =
    "{\"hasProfile\":false,\"message\":\"等待刷卡...\",\"success\":true,\"userCount\":{\"current\":0,\"show\":false,"
    "\"total\":0}}\n";

// Builds the load part of an outcome. The error defaults to empty and the count to its own
// defaults, so a case states just what its answer depends on.
LoadOutcome Load(LoadStatus status, const std::string& name, const std::string& error = {}, UserCount count = {}) {
  return LoadOutcome{status, name, error, count};
}

}  // namespace

TEST(DisplayAnswers, EveryCheckOutcome) {
  const struct {
    CheckOutcome outcome;
    std::string body;
  } cases[] = {
      {{CheckStep::kBusy, {}, {}}, "{\"message\":\"正在加载其他客户的画像，请稍后再试\",\"success\":false}\n"},
      {{CheckStep::kCardsUnreadable, "查询刷卡记录失败: down", {}},
       "{\"message\":\"查询刷卡记录失败: down\",\"success\":false}\n"},
      {{CheckStep::kNoneWaiting, {}, {}}, kWaiting},
      {{CheckStep::kStillWaiting, {}, {}}, kWaiting},
      {{CheckStep::kShownSeated, {}, {}},
       "{\"hasProfile\":false,\"message\":\"用户已上机，缓存已清除\",\"success\":true}\n"},
      {{CheckStep::kShownGone, {}, {}},
       "{\"hasProfile\":false,\"message\":\"用户已下机，缓存已清除\",\"success\":true}\n"},
      {{CheckStep::kNewCandidate, {}, Load(LoadStatus::kMemberNotFound, "<b>赵&六</b>", "未找到会员信息: x")},
       "{\"hasProfile\":false,\"message\":\"未找到会员信息: "
       "\\u003cb\\u003e赵\\u0026六\\u003c/b\\u003e\",\"success\":true}\n"},
      {{CheckStep::kNewCandidate, {}, Load(LoadStatus::kMemberLookupFailed, "周八", "查询会员信息失败: lost")},
       "{\"hasProfile\":false,\"message\":\"查询会员信息失败: lost\",\"success\":true}\n"},
      {{CheckStep::kNewCandidate, {}, Load(LoadStatus::kProfileFailed, "孙七", "认证失败: 密码错误")},
       "{\"hasProfile\":false,\"message\":\"获取画像失败: 认证失败: 密码错误\",\"success\":true}\n"},
      {{CheckStep::kNewCandidate, {}, Load(LoadStatus::kLoaded, "李四", {}, {2, 3, true})},
       "{\"hasProfile\":true,\"message\":\"已加载 李四 "
       "的画像\",\"success\":true,\"userCount\":{\"current\":2,\"show\":true,"
       "\"total\":3}}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckAnswerBody(c.outcome), c.body);
}

TEST(DisplayAnswers, EverySwitchOutcome) {
  const struct {
    SwitchOutcome outcome;
    std::string body;
  } cases[] = {
      {{SwitchStep::kBusy, {}, {}},
       "{\"message\":\"正在加载其他客户的画像，本次切换未执行，请稍后再试\",\"success\":false}\n"},
      {{SwitchStep::kCardsUnreadable, "查询刷卡记录失败: down", {}},
       "{\"message\":\"获取用户列表失败: 查询刷卡记录失败: down\",\"success\":false}\n"},
      {{SwitchStep::kNoneWaiting, {}, {}}, "{\"message\":\"当前没有用户，请等待刷卡\",\"success\":false}\n"},
      {{SwitchStep::kTargetTaken, {}, Load(LoadStatus::kMemberNotFound, "乙", "未找到会员信息: x")},
       "{\"message\":\"未找到会员信息: 乙\",\"success\":false}\n"},
      {{SwitchStep::kTargetTaken, {}, Load(LoadStatus::kMemberLookupFailed, "乙", "查询会员信息失败: lost")},
       "{\"message\":\"查询会员信息失败: lost\",\"success\":false}\n"},
      {{SwitchStep::kTargetTaken, {}, Load(LoadStatus::kProfileFailed, "甲", "认证失败: 密码错误")},
       "{\"message\":\"获取画像失败: 认证失败: 密码错误\",\"success\":false}\n"},
      {{SwitchStep::kTargetTaken, {}, Load(LoadStatus::kLoaded, "甲", {}, {1, 1, false})},
       "{\"hasProfile\":true,\"message\":\"已切换到 甲 "
       "的画像\",\"success\":true,\"userCount\":{\"current\":1,\"show\":false,"
       "\"total\":1}}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchAnswerBody(c.outcome), c.body);
}

class DisplayRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<Config>();
    cfg->store_id = "store-9";
    app_ = std::make_unique<WebApp>(fakes_.Sources(), cfg, Logger::NewLogger(dir_.File("app.log")),
                                    std::make_shared<SteppedClock>());
  }
  RouteAnswer Call(WebAppHandler handler, const RouteRequest& req = {}) {
    RouteAnswer res;
    handler(*app_, req, res);
    return res;
  }

  TempDir dir_;
  FakeDisplaySources fakes_;
  std::unique_ptr<WebApp> app_;
};

TEST_F(DisplayRoutesTest, CheckAndProfileGoOutAsPlainTextWithTheProfileRenderedFromTheShownCustomer) {
  RouteAnswer profile = Call(HandleProfile);
  EXPECT_EQ(profile.body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
  EXPECT_EQ(profile.content_type, "text/plain; charset=utf-8");

  fakes_.cards->list = {Holder("A1", "张三")};
  fakes_.members->ids = {{"A1", 11}};
  RouteAnswer check = Call(HandleCheck);
  EXPECT_EQ(check.body,
            "{\"hasProfile\":true,\"message\":\"已加载 张三 的画像\",\"success\":true,\"userCount\":{\"current\":1,"
            "\"show\":false,\"total\":1}}\n");
  EXPECT_EQ(check.content_type, "text/plain; charset=utf-8");
  profile = Call(HandleProfile);
  EXPECT_TRUE(profile.body.starts_with("{\"profile\":{")) << profile.body;
  EXPECT_NE(profile.body.find("\"analysis_period\":11"), std::string::npos) << profile.body;
  EXPECT_TRUE(profile.body.ends_with(",\"success\":true}\n")) << profile.body;

  fakes_.seats->gone["A1"] = true;
  fakes_.cards->list = {};
  EXPECT_EQ(Call(HandleCheck).body, kWaiting);
  EXPECT_EQ(Call(HandleProfile).body, "{\"message\":\"没有可用的画像数据\",\"success\":false}\n");
}

TEST_F(DisplayRoutesTest, SwitchTakesExactlyPrevOrNextAndAnswersJson) {
  for (auto [value, present] :
       {std::pair<const char*, bool>{"", false}, {"", true}, {"Next", true}, {"previous", true}, {"next ", true}}) {
    RouteRequest req;
    if (present) req.params.emplace("direction", value);
    RouteAnswer res = Call(HandleSwitchUser, req);
    EXPECT_EQ(res.body, "{\"message\":\"无效的方向参数\",\"success\":false}\n") << value;
    EXPECT_EQ(res.content_type, "application/json");
  }
  EXPECT_EQ(fakes_.cards->reads, 0);

  fakes_.cards->list = {Holder("A", "甲"), Holder("B", "乙")};
  fakes_.members->ids = {{"A", 1}, {"B", 2}};
  RouteRequest prev;
  prev.params.emplace("direction", "prev");
  RouteAnswer res = Call(HandleSwitchUser, prev);
  EXPECT_EQ(res.body,
            "{\"hasProfile\":true,\"message\":\"已切换到 乙 的画像\",\"success\":true,\"userCount\":{\"current\":2,"
            "\"show\":true,\"total\":2}}\n");
  EXPECT_EQ(res.content_type, "application/json");
}

}  // namespace tidewell
