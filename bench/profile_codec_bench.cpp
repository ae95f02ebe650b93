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

namespace {

// A busy member: a season of daily trends, every hour and weekday, many products and games.
std::string realisticReply() {
  JsonWriter w;
  w.beginObject().key("success").boolean(true).key("message").string("").key("data").beginObject();
  w.key("user_info").beginObject()
      .key("id").integer(10086).key("username").string("张三").key("phone").string("138****0000")
      .key("余额").string("56.50").key("integral").integer(1280).key("Consumption").number(12345.5)
      .key("times").string("137").key("member_days").integer(3).key("level_name").string("黄金会员")
      .key("level_discount").string("9.5折").key("tags").string("夜猫子,游戏达人,饮料控")
      .endObject();
  w.key("usage_stats").beginObject();
  w.key("basic").beginObject().key("total_sessions").integer(137).key("active_days").integer(80)
      .key("total_duration").number(32880).key("avg_duration").string("240.0").endObject();
  w.key("favorite_hour").integer(21);
  w.key("hourly").beginArray();
  for (int h = 0; h < 24; ++h)
    w.beginObject().key("hour").integer(h).key("sessions").integer(h * 3 % 17).key("duration").number(h * 37.5).endObject();
  w.endArray().key("weekday").beginArray();
  for (int d = 1; d <= 7; ++d)
    w.beginObject().key("weekday").integer(d).key("sessions").integer(d * 4).key("avg_duration").string(fmt::format("{}.5", 200 + d)).endObject();
  w.endArray().key("area_preference").beginArray();
  for (const char* area : {"电竞区", "普通区", "包间", "情侣座"})
    w.beginObject().key("区域分组").string(area).key("sessions").integer(30).key("total_duration").number(7200).key("avg_duration").number(240).endObject();
  w.endArray().key("machine_preference").beginArray();
  for (int m = 0; m < 20; ++m)
    w.beginObject().key("客户机号").string(fmt::format("A{:03d}", m)).key("sessions").integer(m + 1).key("total_duration").number(m * 120).endObject();
  w.endArray().key("game_preference").beginArray();
  for (int g = 0; g < 20; ++g)
    w.beginObject().key("游戏标识").string(fmt::format("游戏{}", g)).key("play_count").integer(g * 2).key("total_duration").number(g * 60.25).endObject();
  w.endArray().key("duration_distribution").beginArray();
  for (const char* range : {"<1小时", "1-2小时", "2-4小时", ">4小时"})
    w.beginObject().key("duration_range").string(range).key("sessions").integer(25).endObject();
  w.endArray().key("trend").beginArray();
  for (int day = 1; day <= 120; ++day)
    w.beginObject().key("date").string(fmt::format("2024-{:02d}-{:02d}", 3 + day / 31, day % 31 + 1))
        .key("sessions").integer(day % 3).key("total_duration").number(day % 3 * 240).endObject();
  w.endArray().endObject();
  w.key("order_stats").beginObject();
  w.key("basic").beginObject().key("total_orders").integer(180).key("active_days").integer(70)
      .key("total_amount").string("3260.00").key("avg_amount").string("18.11").key("max_amount").string("45.00")
      .key("min_amount").string("3.00").endObject();
  w.key("product_preference").beginArray();
  for (int p = 0; p < 90; ++p)
    w.beginObject().key("商品名称").string(fmt::format("商品{}号", p)).key("total_quantity").integer(p + 3)
        .key("order_count").integer(p + 1).key("total_spent").number(p * 3.5).endObject();
  w.endArray().key("category_preference").beginArray();
  for (const char* c : {"饮料", "零食", "泡面", "香烟", "套餐"})
    w.beginObject().key("分类").string(c).key("order_count").integer(13).key("total_quantity").integer(15).key("total_spent").string("52.00").endObject();
  w.endArray().key("hourly_spending").beginArray();
  for (int h = 0; h < 24; ++h)
    w.beginObject().key("hour").integer(h).key("order_count").integer(h % 5).key("total_amount").string(fmt::format("{}.00", h * 7)).endObject();
  w.endArray().key("payment_preference").beginArray();
  for (const char* m : {"微信", "支付宝", "现金", "会员余额"})
    w.beginObject().key("支付方式").string(m).key("order_count").integer(15).key("total_amount").string("280.00").endObject();
  w.endArray().key("trend").beginArray();
  for (int day = 1; day <= 120; ++day)
    w.beginObject().key("date").string(fmt::format("2024-{:02d}-{:02d}", 3 + day / 31, day % 31 + 1))
        .key("order_count").integer(day % 4).key("total_amount").string(day % 4 ? fmt::format("{}.50", day) : "").endObject();
  w.endArray().key("amount_distribution").beginArray();
  for (const char* range : {"0-10元", "10-30元", "30-50元", "50元以上"})
    w.beginObject().key("amount_range").string(range).key("order_count").integer(45).endObject();
  w.endArray().endObject();
  w.key("user_tags").beginArray();
  for (const char* t : {"夜猫子", "游戏达人", "饮料控", "高频用户"})
    w.beginObject().key("name").string(t).key("type").string("habit").key("icon").string("🌙").endObject();
  w.endArray().key("recommendations").beginArray();
  for (int r = 0; r < 6; ++r)
    w.beginObject().key("type").string("product").key("title").string(fmt::format("推荐{}", r))
        .key("content").string("常买可乐，可推荐新品饮料与零食套餐").key("icon").string("🥤").endObject();
  w.endArray().key("analysis_period").integer(90);
  w.endObject().endObject();
  return w.take();
}

}  // namespace

int main() {
  const std::string reply = realisticReply();
  auto check = DecodeProfileResponse(reply);
  if (!check) {
    std::fprintf(stderr, "the benchmark reply does not decode: %s\n", check.error().message().c_str());
    return 1;
  }

  // Several batches, best and median: other work on the machine only ever slows a batch down.
  const int rounds = 500;
  const int batches = 7;
  std::vector<double> perProfile, cpuPerProfile;
  size_t written = 0;
  for (int b = 0; b < batches; ++b) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    for (int i = 0; i < rounds; ++i) {
      auto decoded = DecodeProfileResponse(reply);
      JsonWriter out;
      WriteProfileData(out, decoded->Data);
      written = out.text().size();
    }
    std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    perProfile.push_back(elapsed.count() / rounds);
    cpuPerProfile.push_back(1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / rounds);
  }
  std::sort(perProfile.begin(), perProfile.end());
  std::sort(cpuPerProfile.begin(), cpuPerProfile.end());
  std::printf("profile reply: %zu bytes in, %zu bytes out\n", reply.size(), written);
  std::printf("decode + encode per profile: best %.1f us, median %.1f us (%d batches of %d; goal: under 1000 us)\n",
              perProfile.front(), perProfile[perProfile.size() / 2], batches, rounds);
  // CPU time is what the work costs; wall time also counts waiting for a busy machine.
  std::printf("CPU time per profile: best %.1f us, median %.1f us\n", cpuPerProfile.front(),
              cpuPerProfile[cpuPerProfile.size() / 2]);
  return 0;
}
