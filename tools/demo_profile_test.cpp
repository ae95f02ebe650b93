#include "demo_profile.h"

#include <gtest/gtest.h>

#include <set>

#include "demo_cafe.h"
#include "sources/reply_codec.h"

namespace {

using namespace std::chrono;

constexpr sys_days kToday = sys_days(year(2025) / March / 14);

std::vector<DemoMember> twelveMembers() {
  std::vector<DemoMember> members;
  for (int64_t id = 1001; id <= 1012; ++id)  // the seeded café's ids
    members.push_back(DemoMember{id, "会员" + std::to_string(id), "11010119900101" + std::to_string(1000 + id),
                                 "1380013" + std::to_string(8000 + id), std::to_string(id * 7) + ".50", id * 100});
  return members;
}

ProfileData decoded(const DemoMember& m) {
  auto reply = DecodeProfileResponse(DemoProfileReply(m, kToday));
  EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message());
  if (!reply) return {};
  EXPECT_TRUE(reply->Success);
  return reply->Data;
}

// Every machine the counter simulator can seat someone at.
const std::set<std::string>& floorMachines() {
  static const std::set<std::string> all = [] {
    std::set<std::string> names;
    for (const auto& area : DemoCafeAreas())
      for (int i = 1; i <= area.machines; ++i) names.insert(MachineName(area, i));
    return names;
  }();
  return all;
}

template <typename T>
size_t sizeOf(const OptionalList<T>& list) {
  return list ? list->size() : 0;
}

// The program's own strict decoder reads every reply (a 12.0 where an integer belongs would
// fail it), the member's row comes back unchanged, every list the display draws a chart or a
// card from has entries, and the machines named are distinct machines of the café's floor.
TEST(DemoProfile, EveryMemberDecodesWithTheirOwnRowAndFillsEveryChart) {
  for (const DemoMember& m : twelveMembers()) {
    SCOPED_TRACE(m.id);
    ProfileData d = decoded(m);
    EXPECT_EQ(d.UserInfo.ID, m.id);
    EXPECT_EQ(d.UserInfo.Username, m.username);
    EXPECT_EQ(d.UserInfo.Phone, m.phone);
    EXPECT_EQ(d.UserInfo.Balance, m.balance);
    EXPECT_EQ(d.UserInfo.Integral, m.integral);
    EXPECT_NE(d.UserInfo.Consumption.number(), nullptr);
    EXPECT_FALSE(d.UserInfo.LevelName.empty());
    EXPECT_GT(sizeOf(d.OrderStats.ProductPreference), 0u);
    EXPECT_GT(sizeOf(d.OrderStats.CategoryPreference), 0u);
    EXPECT_GT(sizeOf(d.OrderStats.HourlySpending), 0u);
    EXPECT_GT(sizeOf(d.OrderStats.PaymentPreference), 0u);
    EXPECT_GT(sizeOf(d.UsageStats.AreaPreference), 0u);
    EXPECT_GT(sizeOf(d.UsageStats.MachinePreference), 0u);
    EXPECT_GT(sizeOf(d.UsageStats.GamePreference), 0u);
    EXPECT_GT(sizeOf(d.UserTags), 0u);
    EXPECT_GE(sizeOf(d.Recommendations), 2u);
    std::set<std::string> machines;
    for (const auto& machine : d.UsageStats.MachinePreference.value_or(std::vector<MachinePref>{})) {
      EXPECT_TRUE(floorMachines().contains(machine.MachineNumber)) << machine.MachineNumber;
      EXPECT_TRUE(machines.insert(machine.MachineNumber).second) << machine.MachineNumber << " twice";
    }
    for (const auto& hour : d.OrderStats.HourlySpending.value_or(std::vector<HourlySpending>{})) {
      EXPECT_GE(hour.Hour, 0);
      EXPECT_LT(hour.Hour, 24);
    }
  }
}

// The café should look like a café: some members active, some drifting away, so the four
// churn colours show; some buy net-fee packages (their own card), some do not.
TEST(DemoProfile, MembersSpreadOverChurnBandsAndNetFeeHabits) {
  std::set<int> bands;
  int withNetFee = 0, withTrend = 0;
  for (const DemoMember& m : twelveMembers()) {
    ProfileData d = decoded(m);
    int64_t days = d.UserInfo.MemberDays;
    bands.insert(days <= 3 ? 0 : days <= 7 ? 1 : days <= 15 ? 2 : 3);
    bool netFee = false;
    for (const auto& p : d.OrderStats.ProductPreference.value_or(std::vector<ProductPref>{}))
      netFee = netFee || p.ProductName.find("网费") != std::string::npos;
    withNetFee += netFee;
    withTrend += sizeOf(d.OrderStats.Trend) > 0;
  }
  EXPECT_EQ(bands, (std::set<int>{0, 1, 2, 3}));
  EXPECT_GE(withNetFee, 6);
  EXPECT_LT(withNetFee, 12);
  EXPECT_GE(withTrend, 9);
}

TEST(DemoProfile, SameMemberSameProfileOthersDiffer) {
  auto members = twelveMembers();
  EXPECT_EQ(DemoProfileReply(members[0], kToday), DemoProfileReply(members[0], kToday));
  DemoMember renamed = members[1];
  renamed.username = members[0].username;
  renamed.phone = members[0].phone;
  EXPECT_NE(DemoProfileReply(members[0], kToday), DemoProfileReply(renamed, kToday));
}

// Both trends are dated within the 30 days that end today, oldest first, and a purchase
// trend entry always carries its order count and amount.
TEST(DemoProfile, TrendsEndTodayInDateOrder) {
  for (const DemoMember& m : twelveMembers()) {
    SCOPED_TRACE(m.id);
    ProfileData d = decoded(m);
    for (const auto* trend : {&d.UsageStats.Trend, &d.OrderStats.Trend}) {
      std::string previous = "2025-02-12";
      for (const auto& entry : trend->value_or(std::vector<TrendData>{})) {
        EXPECT_GT(entry.Date, previous);
        EXPECT_LE(entry.Date, "2025-03-14");
        previous = entry.Date;
      }
    }
    for (const auto& entry : d.OrderStats.Trend.value_or(std::vector<TrendData>{})) {
      EXPECT_GT(entry.OrderCount, 0);
      EXPECT_FALSE(entry.TotalAmount.empty());
    }
  }
}

}  // namespace
