// Decodes a back-office profile reply of about 30 KB and writes it out again, as a check and
// a profile switch do, and prints the time per profile. The goal is well under 1 ms.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json_writer.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {

// A busy member: a season of daily trends, every hour and weekday, many products and games.
std::string RealisticReply() {
  // Laid out by hand, an object of the reply to a line.
  // clang-format off
  JsonWriter w;
  // Two objects stay open from here, the reply itself and "data" inside it; the two EndObject
  // calls at the very end close them. The writer takes calls in sequence, so each Begin below
  // needs its End in matching order, and the line after a loop closes that loop's array before it
  // opens the next one.
  w.BeginObject().Key("success").Boolean(true).Key("message").String("").Key("data").BeginObject();
  w.Key("user_info").BeginObject()
      .Key("id").Integer(10086).Key("username").String("张三").Key("phone").String("138****0000")
      .Key("余额").String("56.50").Key("integral").Integer(1280).Key("Consumption").Number(12345.5)
      .Key("times").String("137").Key("member_days").Integer(3).Key("level_name").String("黄金会员")
      .Key("level_discount").String("9.5折").Key("tags").String("夜猫子,游戏达人,饮料控")
      .EndObject();
  // From here to the EndObject after the trend, everything nests under "usage_stats".
  w.Key("usage_stats").BeginObject();
  w.Key("basic").BeginObject().Key("total_sessions").Integer(137).Key("active_days").Integer(80)
      .Key("total_duration").Number(32880).Key("avg_duration").String("240.0").EndObject();
  w.Key("favorite_hour").Integer(21);
  w.Key("hourly").BeginArray();
  // The modulo makes the counts rise and fall instead of growing with the hour: hour 5 gives 15
  // sessions, hour 6 gives 18 % 17 = 1.
  for (int h = 0; h < 24; ++h)
    w.BeginObject().Key("hour").Integer(h).Key("sessions").Integer(h * 3 % 17).Key("duration").Number(h * 37.5).EndObject();
  w.EndArray().Key("weekday").BeginArray();
  // Weekdays run from 1 to 7, and the average is text here, "201.5" to "207.5", while the areas
  // below write the same key as a number; the reply thus carries both forms.
  for (int d = 1; d <= 7; ++d)
    w.BeginObject().Key("weekday").Integer(d).Key("sessions").Integer(d * 4).Key("avg_duration").String(fmt::format("{}.5", 200 + d)).EndObject();
  w.EndArray().Key("area_preference").BeginArray();
  for (const char* area : {"电竞区", "普通区", "包间", "情侣座"})
    w.BeginObject().Key("区域分组").String(area).Key("sessions").Integer(30).Key("total_duration").Number(7200).Key("avg_duration").Number(240).EndObject();
  w.EndArray().Key("machine_preference").BeginArray();
  for (int m = 0; m < 20; ++m)
    w.BeginObject().Key("客户机号").String(fmt::format("A{:03d}", m)).Key("sessions").Integer(m + 1).Key("total_duration").Number(m * 120).EndObject();
  w.EndArray().Key("game_preference").BeginArray();
  for (int g = 0; g < 20; ++g)
    w.BeginObject().Key("游戏标识").String(fmt::format("游戏{}", g)).Key("play_count").Integer(g * 2).Key("total_duration").Number(g * 60.25).EndObject();
  w.EndArray().Key("duration_distribution").BeginArray();
  for (const char* range : {"<1小时", "1-2小时", "2-4小时", ">4小时"})
    w.BeginObject().Key("duration_range").String(range).Key("sessions").Integer(25).EndObject();
  w.EndArray().Key("trend").BeginArray();
  // The month advances whenever day reaches a multiple of 31: day 30 gives 2024-03-31, day 31
  // gives 2024-04-01 and day 120 gives 2024-06-28, so no date string repeats. Every third day has
  // zero sessions and zero duration; day 2 has 2 sessions and 480.
  for (int day = 1; day <= 120; ++day)
    w.BeginObject().Key("date").String(fmt::format("2024-{:02d}-{:02d}", 3 + day / 31, day % 31 + 1))
        .Key("sessions").Integer(day % 3).Key("total_duration").Number(day % 3 * 240).EndObject();
  // The first call closes the trend, the second "usage_stats", so "order_stats" becomes its
  // sibling under "data".
  w.EndArray().EndObject();
  w.Key("order_stats").BeginObject();
  w.Key("basic").BeginObject().Key("total_orders").Integer(180).Key("active_days").Integer(70)
      .Key("total_amount").String("3260.00").Key("avg_amount").String("18.11").Key("max_amount").String("45.00")
      .Key("min_amount").String("3.00").EndObject();
  w.Key("product_preference").BeginArray();
  // Money is a number here, 0 up to 89 * 3.5 = 311.5, but text in the categories below.
  for (int p = 0; p < 90; ++p)
    w.BeginObject().Key("商品名称").String(fmt::format("商品{}号", p)).Key("total_quantity").Integer(p + 3)
        .Key("order_count").Integer(p + 1).Key("total_spent").Number(p * 3.5).EndObject();
  w.EndArray().Key("category_preference").BeginArray();
  for (const char* c : {"饮料", "零食", "泡面", "香烟", "套餐"})
    w.BeginObject().Key("分类").String(c).Key("order_count").Integer(13).Key("total_quantity").Integer(15).Key("total_spent").String("52.00").EndObject();
  w.EndArray().Key("hourly_spending").BeginArray();
  for (int h = 0; h < 24; ++h)
    w.BeginObject().Key("hour").Integer(h).Key("order_count").Integer(h % 5).Key("total_amount").String(fmt::format("{}.00", h * 7)).EndObject();
  w.EndArray().Key("payment_preference").BeginArray();
  for (const char* m : {"微信", "支付宝", "现金", "会员余额"})
    w.BeginObject().Key("支付方式").String(m).Key("order_count").Integer(15).Key("total_amount").String("280.00").EndObject();
  w.EndArray().Key("trend").BeginArray();
  // Every fourth day has no orders and an empty string as its amount: day 4 gives 0 and "", day 5
  // gives 1 and "5.50".
  for (int day = 1; day <= 120; ++day)
    w.BeginObject().Key("date").String(fmt::format("2024-{:02d}-{:02d}", 3 + day / 31, day % 31 + 1))
        .Key("order_count").Integer(day % 4).Key("total_amount").String(day % 4 ? fmt::format("{}.50", day) : "").EndObject();
  w.EndArray().Key("amount_distribution").BeginArray();
  for (const char* range : {"0-10元", "10-30元", "30-50元", "50元以上"})
    w.BeginObject().Key("amount_range").String(range).Key("order_count").Integer(45).EndObject();
  w.EndArray().EndObject();
  w.Key("user_tags").BeginArray();
  for (const char* t : {"夜猫子", "游戏达人", "饮料控", "高频用户"})
    w.BeginObject().Key("name").String(t).Key("type").String("habit").Key("icon").String("🌙").EndObject();
  w.EndArray().Key("recommendations").BeginArray();
  for (int r = 0; r < 6; ++r)
    w.BeginObject().Key("type").String("product").Key("title").String(fmt::format("推荐{}", r))
        .Key("content").String("常买可乐，可推荐新品饮料与零食套餐").Key("icon").String("🥤").EndObject();
  w.EndArray().Key("analysis_period").Integer(90);
  // Closes "data", then the reply.
  w.EndObject().EndObject();
  // clang-format on
  return w.Take();
}

}  // namespace

}  // namespace tidewell

int main() {
  using namespace tidewell;
  // Built once, ahead of the clocks, so the cost of composing the reply is in no figure.
  const std::string reply = RealisticReply();
  // The timed loop dereferences its decode result without testing it; this trial on the same text
  // is what makes that acceptable.
  auto check = DecodeProfileResponse(reply);
  if (!check) {
    std::fprintf(stderr, "the benchmark reply does not decode: %s\n", check.error().Message().c_str());
    return 1;
  }

  // Several batches, best and median: other work on the machine only ever slows a batch down.
  const int rounds = 500;
  // An odd count, so that index 7 / 2 = 3 of the sorted figures is the true middle one.
  const int batches = 7;
  std::vector<double> per_profile, cpu_per_profile;
  // Holds the size of the latest output, not a sum over rounds.
  size_t written = 0;
  for (int b = 0; b < batches; ++b) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu_start = std::clock();
    // Both clocks are read once per batch, so their own cost and coarse steps are spread over 500
    // profiles.
    for (int i = 0; i < rounds; ++i) {
      auto decoded = DecodeProfileResponse(reply);
      // A new writer each round, so the text measured is that of a single profile.
      JsonWriter out;
      WriteProfileData(out, decoded->data);
      written = out.Text().size();
    }
    std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    per_profile.push_back(elapsed.count() / rounds);
    // Ticks become microseconds per profile: with 1,000,000 ticks a second, 50,000 ticks over 500
    // rounds are 100 us. The clock counts the CPU time of the whole process.
    cpu_per_profile.push_back(1e6 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / rounds);
  }
  // Each list is sorted on its own, so the best wall time and the best CPU time may come from
  // different batches.
  std::sort(per_profile.begin(), per_profile.end());
  std::sort(cpu_per_profile.begin(), cpu_per_profile.end());
  std::printf("profile reply: %zu bytes in, %zu bytes out\n", reply.size(), written);
  std::printf("decode + encode per profile: best %.1f us, median %.1f us (%d batches of %d; goal: under 1000 us)\n",
              per_profile.front(), per_profile[per_profile.size() / 2], batches, rounds);
  // CPU time is what the work costs; wall time also counts waiting for a busy machine.
  std::printf("CPU time per profile: best %.1f us, median %.1f us\n", cpu_per_profile.front(),
              cpu_per_profile[cpu_per_profile.size() / 2]);
  // The goal is only printed: a slow run also ends with 0, and only a reply that does not decode
  // ends with 1.
  return 0;
}
