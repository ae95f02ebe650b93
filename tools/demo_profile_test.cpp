#include "demo_profile.h"

#include <gtest/gtest.h>

#include <set>

#include "demo_cafe.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {

using namespace std::chrono;

constexpr sys_days kToday = sys_days(year(2025) / March / 14);

std::vector<DemoMember> TwelveMembers() {
  std::vector<DemoMember> members;
  for (int64_t id = 1001; id <= 1012; ++id)  // the seeded café's ids
    members.push_back(DemoMember{id, "会员" + std::to_string(id), "11010119900101" + std::to_string(1000 + id),
                                 "1380013" + std::to_string(8000 + id), std::to_string(id * 7) + ".50", id * 100});
  return members;
}

ProfileData Decoded(const DemoMember& m) {
  auto reply = DecodeProfileResponse(DemoProfileReply(m, kToday));
  EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().Message());
  if (!reply) return {};
  EXPECT_TRUE(reply->success);
  return reply->data;
}

// Every machine the counter simulator can seat someone at.
const std::set<std::string>& FloorMachines() {
  static const std::set<std::string> kAll = [] {
    std::set<std::string> names;
    for (const auto& area : DemoCafeAreas())
      for (int i = 1; i <= area.machines; ++i) names.insert(MachineName(area, i));
    return names;
  }();
  return kAll;
}

template <typename T>
size_t SizeOf(const OptionalList<T>& list) {
  return list ? list->size() : 0;
}

// The program's own strict decoder reads every reply (a 12.0 where an integer belongs would
// fail it), the member's row comes back unchanged, every list the display draws a chart or a
// card from has entries, and the machines named are distinct machines of the café's floor.
TEST(DemoProfile, EveryMemberDecodesWithTheirOwnRowAndFillsEveryChart) {
  for (const DemoMember& m : TwelveMembers()) {
    SCOPED_TRACE(m.id);
    ProfileData d = Decoded(m);
    EXPECT_EQ(d.user_info.id, m.id);
    EXPECT_EQ(d.user_info.username, m.username);
    EXPECT_EQ(d.user_info.phone, m.phone);
    EXPECT_EQ(d.user_info.balance, m.balance);
    EXPECT_EQ(d.user_info.integral, m.integral);
    EXPECT_NE(d.user_info.consumption.Number(), nullptr);
    EXPECT_FALSE(d.user_info.level_name.empty());
    EXPECT_GT(SizeOf(d.order_stats.product_preference), 0u);
    EXPECT_GT(SizeOf(d.order_stats.category_preference), 0u);
    EXPECT_GT(SizeOf(d.order_stats.hourly_spending), 0u);
    EXPECT_GT(SizeOf(d.order_stats.payment_preference), 0u);
    EXPECT_GT(SizeOf(d.usage_stats.area_preference), 0u);
    EXPECT_GT(SizeOf(d.usage_stats.machine_preference), 0u);
    EXPECT_GT(SizeOf(d.usage_stats.game_preference), 0u);
    EXPECT_GT(SizeOf(d.user_tags), 0u);
    EXPECT_GE(SizeOf(d.recommendations), 2u);
    std::set<std::string> machines;
    for (const auto& machine : d.usage_stats.machine_preference.value_or(std::vector<MachinePref>{})) {
      EXPECT_TRUE(FloorMachines().contains(machine.machine_number)) << machine.machine_number;
      EXPECT_TRUE(machines.insert(machine.machine_number).second) << machine.machine_number << " twice";
    }
    for (const auto& hour : d.order_stats.hourly_spending.value_or(std::vector<HourlySpending>{})) {
      EXPECT_GE(hour.hour, 0);
      EXPECT_LT(hour.hour, 24);
    }
  }
}

// The café should look like a café: some members active, some drifting away, so the four
// churn colours show; some buy net-fee packages (their own card), some do not.
TEST(DemoProfile, MembersSpreadOverChurnBandsAndNetFeeHabits) {
  std::set<int> bands;
  int with_net_fee = 0, with_trend = 0;
  for (const DemoMember& m : TwelveMembers()) {
    ProfileData d = Decoded(m);
    int64_t days = d.user_info.member_days;
    bands.insert(days <= 3 ? 0 : days <= 7 ? 1 : days <= 15 ? 2 : 3);
    bool net_fee = false;
    for (const auto& p : d.order_stats.product_preference.value_or(std::vector<ProductPref>{}))
      net_fee = net_fee || p.product_name.find("网费") != std::string::npos;
    with_net_fee += net_fee;
    with_trend += SizeOf(d.order_stats.trend) > 0;
  }
  EXPECT_EQ(bands, (std::set<int>{0, 1, 2, 3}));
  EXPECT_GE(with_net_fee, 6);
  EXPECT_LT(with_net_fee, 12);
  EXPECT_GE(with_trend, 9);
}

TEST(DemoProfile, SameMemberSameProfileOthersDiffer) {
  auto members = TwelveMembers();
  EXPECT_EQ(DemoProfileReply(members[0], kToday), DemoProfileReply(members[0], kToday));
  DemoMember renamed = members[1];
  renamed.username = members[0].username;
  renamed.phone = members[0].phone;
  EXPECT_NE(DemoProfileReply(members[0], kToday), DemoProfileReply(renamed, kToday));
}

// Both trends are dated within the 30 days that end today, oldest first, and a purchase
// trend entry always carries its order count and amount.
TEST(DemoProfile, TrendsEndTodayInDateOrder) {
  for (const DemoMember& m : TwelveMembers()) {
    SCOPED_TRACE(m.id);
    ProfileData d = Decoded(m);
    for (const auto* trend : {&d.usage_stats.trend, &d.order_stats.trend}) {
      std::string previous = "2025-02-12";
      for (const auto& entry : trend->value_or(std::vector<TrendData>{})) {
        EXPECT_GT(entry.date, previous);
        EXPECT_LE(entry.date, "2025-03-14");
        previous = entry.date;
      }
    }
    for (const auto& entry : d.order_stats.trend.value_or(std::vector<TrendData>{})) {
      EXPECT_GT(entry.order_count, 0);
      EXPECT_FALSE(entry.total_amount.empty());
    }
  }
}

}  // namespace

}  // namespace tidewell
