/*
 * Makes up a member's 30-day profile as the JSON reply of the back office. The member's id picks a
 * persona and seeds a random source; ProfileBuilder then draws the key figures in Plan and writes
 * the sections from them, drawing further detail on the way. The sections share the planned
 * visits, areas, games and product lines, which is why they agree with one another. They also
 * share one random source, so a draw that is added, removed or moved changes the figures drawn
 * after it.
 */
#include "demo_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "common/json_writer.h"
#include "demo_cafe.h"

namespace tidewell {

namespace {

// A member's own random source. mt19937_64's output is fixed by the standard, and the draws
// below use only its raw output, so a member's profile is the same on every build.
class Dice {
 public:
  // The product wraps as unsigned, so negative ids work too. The multiplier is odd, so different
  // ids give different seeds.
  explicit Dice(int64_t member_id) : gen_(static_cast<uint64_t>(member_id) * 0x9E3779B97F4A7C15ull + 7) {}
  // Both ends are included: for 2 and 5 the remainder is 0 to 3 and the result 2 to 5. `hi` must
  // not be below `lo`, as equal ends already bring the divisor down to 1. The standard
  // distributions are avoided because their results differ between libraries.
  int Between(int lo, int hi) { return lo + static_cast<int>(gen_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  // `count` distinct entries; the list's order is kept, so "preferred first" lists stay so.
  template <typename T>
  std::vector<T> Some(const std::vector<T>& from, size_t count) {
    std::vector<size_t> order(from.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Keep the first entry (the persona's favourite), shuffle which of the rest are taken.
    for (size_t i = order.size(); i > 2; --i) std::swap(order[i - 1], order[1 + gen_() % (i - 1)]);
    // Asking for more than there is gives the whole list.
    count = std::min(count, from.size());
    std::vector<size_t> taken(order.begin(), order.begin() + static_cast<long>(count));
    // The shuffle decides which entries are taken; sorting their indices restores the list's
    // order. If 0, 3 and 1 were taken, the result holds entries 0, 1 and 3.
    std::sort(taken.begin(), taken.end());
    std::vector<T> out;
    for (size_t i : taken) out.push_back(from[i]);
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

// An article of the café's shop; its category decides which tags and recommendations it counts
// for.
struct Product {
  const char* name;
  double price;
  const char* category;
};

// Looked up by name with at(), which throws for an unknown one, so a persona's products must be
// spelled exactly as here. The map is static, so pointers to its entries stay valid.
const std::map<std::string, Product>& ProductCatalogue() {
  static const std::map<std::string, Product> kCatalogue = [] {
    std::map<std::string, Product> m;
    // clang-format off
    for (const Product& p : std::initializer_list<Product>{
             {"10元网费", 10, "网费"},        {"50元网费套餐", 50, "网费"},   {"100元网费（送20）", 100, "网费"},
             {"包夜网费", 30, "网费"},        {"红牛", 6, "饮料"},            {"东鹏特饮", 5, "饮料"},
             {"可口可乐", 4, "饮料"},         {"农夫山泉", 3, "饮料"},        {"冰红茶", 4, "饮料"},
             {"珍珠奶茶", 12, "饮料"},        {"康师傅红烧牛肉面", 6, "泡面"}, {"泡面加肠加蛋", 12, "泡面"},
             {"扬州炒饭", 18, "餐食"},        {"鸡排饭", 22, "餐食"},          {"手抓饼", 10, "餐食"},
             {"乐事薯片", 8, "零食"},         {"烤肠", 4, "零食"},             {"卫龙辣条", 3, "零食"},
             {"瓜子", 5, "零食"}})
      m.emplace(p.name, p);
    // clang-format on
    return m;
  }();
  return kCatalogue;
}

// A kind of customer. Members are spread over these by id, so the demo café has a mix of
// night gamers, students, weekend regulars and members drifting away.
struct Persona {
  const char* tag;
  const char* tag_icon;
  int hour_from, hour_to;  // favourite hours; hour_to below hour_from wraps past midnight
  bool weekends;
  // Needs at least two entries, since Plan draws a count from 2 up to the list's size. A name the
  // floor does not have would be seated in the hall.
  std::vector<std::string> areas;     // preferred first
  // Needs at least three entries, for the same reason.
  std::vector<std::string> games;     // preferred first
  // Needs at least four entries, each a key of ProductCatalogue.
  std::vector<std::string> products;  // preferred first
  // Kept below kTrendDays, or the trends would have no days left to show.
  int days_min, days_max;             // days since the last visit
  // Must be at least 1, because averages are divided by the number of visits.
  int sessions_min, sessions_max;     // visits in the period
  int avg_minutes;
  const char* level;
  const char* discount;
};

// A member's persona is the remainder of the id by the size of this list: with six entries, ids 1
// and 7 both get the second. Adding or reordering entries therefore gives members other personas.
const std::vector<Persona>& Personas() {
  // clang-format off
  static const std::vector<Persona> kAll = {
      {"夜猫子", "🌙", 21, 2, false, {"电竞区", "大厅", "包间"}, {"英雄联盟", "无畏契约", "反恐精英2", "绝地求生", "DOTA2"},
       {"包夜网费", "红牛", "泡面加肠加蛋", "东鹏特饮", "烤肠", "50元网费套餐"}, 0, 3, 18, 26, 260, "黄金会员", "0.90"},
      {"周末常客", "📅", 13, 17, true, {"大厅", "无烟区", "情侣座"}, {"我的世界", "原神", "梦幻西游", "魔兽世界"},
       {"珍珠奶茶", "50元网费套餐", "乐事薯片", "可口可乐", "手抓饼"}, 4, 7, 8, 12, 180, "白银会员", "0.95"},
      {"学生党", "🎒", 16, 20, false, {"大厅", "电竞区"}, {"穿越火线", "英雄联盟", "我的世界", "永劫无间"},
       {"10元网费", "冰红茶", "卫龙辣条", "康师傅红烧牛肉面", "烤肠", "农夫山泉"}, 2, 9, 10, 20, 120, "普通会员", "1.00"},
      {"开黑小队", "🎧", 19, 23, true, {"包间", "VIP区", "电竞区"}, {"永劫无间", "绝地求生", "英雄联盟", "守望先锋", "地下城与勇士"},
       {"100元网费（送20）", "鸡排饭", "红牛", "扬州炒饭", "珍珠奶茶", "瓜子"}, 0, 6, 12, 18, 300, "钻石会员", "0.85"},
      {"上班族", "💼", 12, 14, false, {"VIP区", "大厅"}, {"梦幻西游", "反恐精英2", "魔兽世界"},
       {"50元网费套餐", "手抓饼", "农夫山泉", "可口可乐"}, 8, 15, 4, 8, 90, "普通会员", "1.00"},
      {"老会员", "🕰️", 10, 14, false, {"无烟区", "大厅"}, {"魔兽世界", "地下城与勇士", "梦幻西游"},
       {"农夫山泉", "扬州炒饭", "瓜子", "可口可乐"}, 16, 26, 2, 5, 150, "白银会员", "0.95"},
  };
  // clang-format on
  return kAll;
}

// The statistics cover the last 30 days, trends included.
constexpr int kTrendDays = 30;

std::string Money(double amount) { return fmt::format("{:.2f}", amount); }

// Splits `total` into `parts` shares that fall off from the first, none below 1.
std::vector<int> FallingShares(Dice& dice, int total, size_t parts) {
  // Weights shrink with the position: a draw of 60 to 100 is divided by 1, 2, 3 and so on, which
  // keeps the first the largest. Weights of 80, 40 and 20 split a total of 10 into 5, 2 and 1.
  std::vector<int> weights;
  int sum = 0;
  for (size_t i = 0; i < parts; ++i) {
    int w = dice.Between(60, 100) / static_cast<int>(i + 1);
    weights.push_back(w);
    sum += w;
  }
  std::vector<int> shares;
  int given = 0;
  for (size_t i = 0; i < parts; ++i) {
    // The floor of 1 lets callers divide by a share. With a total smaller than the number of
    // parts, the shares add up to more than the total.
    int share = std::max(1, total * weights[i] / std::max(sum, 1));
    shares.push_back(share);
    given += share;
  }
  // Rounding down leaves a remainder, which goes to the first share: 5, 2 and 1 out of 10 become
  // 7, 2 and 1.
  if (given < total) shares[0] += total - given;
  return shares;
}

std::string IsoDate(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Brings an hour into 0 to 23, negative ones too, as % keeps the sign in C++: -1 gives 23 and 25
// gives 1.
int HourOf(int h) { return ((h % 24) + 24) % 24; }

// One product the member buys. `product` points into the static catalogue, `quantity` is never
// below `orders`, and `spent` is the quantity times the price.
struct ProductLine {
  std::string name;
  const Product* product;
  int quantity;
  int orders;
  double spent;
};

// Builds one reply for one member and is used once: Plan appends to the product lines and adds to
// the totals, so a second Build would count them twice.
class ProfileBuilder {
 public:
  ProfileBuilder(const DemoMember& member, std::chrono::sys_days today)
      : m_(member),
        today_(today),
        dice_(member.id),
        p_(Personas()[static_cast<size_t>(std::llabs(member.id)) % Personas().size()]) {}

  std::string Build() {
    Plan();
    JsonWriter w;
    w.BeginObject().Key("success").Boolean(true).Key("message").String("获取成功").Key("data").BeginObject();
    // The sections draw from the same dice as they write, so their order here affects the figures
    // as well as the layout.
    WriteUserInfo(w);
    WriteUsage(w);
    WriteOrders(w);
    WriteTags(w);
    WriteRecommendations(w);
    w.Key("analysis_period").Integer(kTrendDays);
    w.EndObject().EndObject();
    return w.Take();
  }

 private:
  // Draws every figure first, so the sections agree with one another.
  void Plan() {
    member_days_ = dice_.Between(p_.days_min, p_.days_max);
    sessions_ = dice_.Between(p_.sessions_min, p_.sessions_max);
    // The span is wrapped before drawing, so favourite hours may cross midnight. From 21 to 2 it
    // is HourOf(-19), which is 5; a draw of 4 gives hour 25, which wraps to 1.
    favourite_hour_ = HourOf(p_.hour_from + dice_.Between(0, HourOf(p_.hour_to - p_.hour_from)));
    areas_ = dice_.Some(p_.areas, static_cast<size_t>(dice_.Between(2, static_cast<int>(p_.areas.size()))));
    games_ = dice_.Some(p_.games, static_cast<size_t>(dice_.Between(3, static_cast<int>(p_.games.size()))));

    auto names = dice_.Some(p_.products, static_cast<size_t>(dice_.Between(4, static_cast<int>(p_.products.size()))));
    for (size_t i = 0; i < names.size(); ++i) {
      const Product& product = ProductCatalogue().at(names[i]);
      // Products further down the persona's list sell less. With 20 visits the draw is 10 to 24,
      // so the first product gets 10 to 24 orders and the third 3 to 8.
      int orders = std::max(1, dice_.Between(sessions_ / 2, sessions_ + 4) / static_cast<int>(i + 1));
      // Cheap articles may be bought several at a time, up to two per order on average; dearer
      // ones go one per order.
      int quantity = orders + (product.price < 10 ? dice_.Between(0, orders) : 0);
      products_.push_back(ProductLine{names[i], &product, quantity, orders, quantity * product.price});
    }
    // Most ordered first, ties in the persona's order. WriteRecommendations relies on this when it
    // takes the first match.
    std::stable_sort(products_.begin(), products_.end(),
                     [](const ProductLine& a, const ProductLine& b) { return a.orders > b.orders; });
    for (const auto& line : products_) {
      total_orders_ += line.orders;
      total_spent_ += line.spent;
    }
  }

  void WriteUserInfo(JsonWriter& w) {
    std::string tags = p_.tag;
    // DerivedTags draws nothing, so this text and the list from WriteTags name the same tags.
    for (const auto& [name, type, icon] : DerivedTags()) tags += std::string(",") + name;
    w.Key("user_info").BeginObject();
    w.Key("id").Integer(m_.id);
    w.Key("username").String(m_.username);
    w.Key("phone").String(m_.phone);
    w.Key("余额").String(m_.balance);
    w.Key("integral").Integer(m_.integral);
    // Lifetime spending, more than this period's.
    w.Key("Consumption").Number(std::round((total_spent_ * dice_.Between(3, 9) + dice_.Between(0, 9) * 0.5) * 10) / 10);
    // Lifetime visits, sent as text: three to eight times those of the period.
    w.Key("times").String(std::to_string(sessions_ * dice_.Between(3, 8)));
    // Carries the days since the last visit, the same figure that keeps the latest days of both
    // trends empty.
    w.Key("member_days").Integer(member_days_);
    w.Key("level_name").String(p_.level);
    w.Key("level_discount").String(p_.discount);
    w.Key("tags").String(tags);
    w.EndObject();
  }

  void WriteUsage(JsonWriter& w) {
    // The deviation is drawn once and applied to every visit, so the average stays within 30
    // minutes of the persona's. With 20 visits of 260 minutes and a draw of 10, the total is 5400
    // and the average 270.
    const int total_minutes = sessions_ * p_.avg_minutes + dice_.Between(-30, 30) * sessions_;
    w.Key("usage_stats").BeginObject();
    w.Key("basic").BeginObject();
    w.Key("total_sessions").Integer(sessions_);
    // Visits can fall only on days up to the last one: with 5 visits and 26 days since, at most 4
    // active days remain. The inner limit keeps the result at 1 or more.
    w.Key("active_days").Integer(std::min(sessions_, kTrendDays - std::min(member_days_, kTrendDays - 1)));
    w.Key("total_duration").Number(total_minutes);
    w.Key("avg_duration").Number(std::round(total_minutes * 10.0 / sessions_) / 10);
    w.EndObject();
    w.Key("favorite_hour").Integer(favourite_hour_);

    w.Key("hourly").BeginArray();
    const int spread = 2;
    auto hour_shares = FallingShares(dice_, sessions_, 2 * spread + 1);
    // Centre the largest share on the favourite hour, the smaller ones alternating around it.
    std::map<int, int> by_hour;
    for (size_t i = 0; i < hour_shares.size(); ++i) {
      // The five shares land at offsets 0, -1, 1, -2 and 2.
      int offset = static_cast<int>((i + 1) / 2) * (i % 2 ? -1 : 1);
      by_hour[HourOf(favourite_hour_ + offset)] += hour_shares[i];
    }
    // The map yields hours in numeric order, so for a night gamer those after midnight come before
    // the evening.
    for (const auto& [hour, count] : by_hour) {
      w.BeginObject().Key("hour").Integer(hour).Key("sessions").Integer(count);
      w.Key("duration").Number(count * p_.avg_minutes).EndObject();
    }
    w.EndArray();

    w.Key("weekday").BeginArray();
    for (int day = 1; day <= 7; ++day) {
      bool weekend = day >= 6;
      // Weekend regulars get the larger draw on days 6 and 7, the others on days 1 to 5. A draw of
      // 3 with 20 visits gives 6. Each day is drawn by itself, so the seven counts need not add up
      // to the visits.
      int count = (p_.weekends == weekend ? dice_.Between(2, 5) : dice_.Between(0, 2)) * sessions_ / 10;
      w.BeginObject().Key("weekday").Integer(day).Key("sessions").Integer(count);
      w.Key("avg_duration").Number(p_.avg_minutes + dice_.Between(-40, 40)).EndObject();
    }
    w.EndArray();

    w.Key("area_preference").BeginArray();
    auto area_shares = FallingShares(dice_, sessions_, areas_.size());
    for (size_t i = 0; i < areas_.size(); ++i) {
      int minutes = area_shares[i] * (p_.avg_minutes + dice_.Between(-20, 40));
      w.BeginObject().Key("区域分组").String(areas_[i]).Key("sessions").Integer(area_shares[i]);
      w.Key("total_duration").Number(minutes);
      // A share is at least 1, so the division is sound.
      w.Key("avg_duration").Number(std::round(minutes * 10.0 / area_shares[i]) / 10).EndObject();
    }
    w.EndArray();

    w.Key("machine_preference").BeginArray();
    const size_t machines = static_cast<size_t>(dice_.Between(3, 5));
    // The machines share the visits to the two preferred areas, as they are all picked from those.
    auto machine_shares =
        FallingShares(dice_, area_shares[0] + (area_shares.size() > 1 ? area_shares[1] : 0), machines);
    std::set<std::string> used_machines;
    for (size_t i = 0; i < machines; ++i) {
      // The first three machines stand in the favourite area, a fourth and fifth in the second
      // one.
      const std::string& area = areas_[i < 3 || areas_.size() < 2 ? 0 : 1];
      const SeatingArea& seating = DemoCafeArea(area);
      std::string number;
      // Draws again until the number is new. This ends because at most five machines are wanted
      // and the smallest areas have six; a smaller area in DemoCafeAreas could make it loop
      // forever.
      do number = MachineName(seating, dice_.Between(1, seating.machines));
      while (!used_machines.insert(number).second);
      w.BeginObject().Key("客户机号").String(number).Key("sessions").Integer(machine_shares[i]);
      w.Key("total_duration").Number(machine_shares[i] * (p_.avg_minutes + dice_.Between(-20, 20))).EndObject();
    }
    w.EndArray();

    w.Key("game_preference").BeginArray();
    // Two or three games are played per visit, so plays outnumber visits.
    auto game_shares = FallingShares(dice_, sessions_ * dice_.Between(2, 3), games_.size());
    for (size_t i = 0; i < games_.size(); ++i) {
      w.BeginObject().Key("游戏标识").String(games_[i]).Key("play_count").Integer(game_shares[i]);
      w.Key("total_duration").Number(game_shares[i] * dice_.Between(35, 70)).EndObject();
    }
    w.EndArray();

    w.Key("duration_distribution").BeginArray();
    const char* ranges[] = {"1小时以内", "1-2小时", "2-4小时", "4-6小时", "6小时以上"};
    // Index of the range that holds the average visit: 90 minutes gives 1, 150 gives 2 and 260
    // gives 3.
    const int centre = p_.avg_minutes < 100 ? 1 : p_.avg_minutes < 200 ? 2 : 3;
    for (int i = 0; i < 5; ++i) {
      // Counts fall off on both sides of that range: 20 visits give 8 there and 6 next to it,
      // before one is added or taken at random. The limit at 0 matters when few visits meet a draw
      // of -1.
      int count = std::max(0, sessions_ * (4 - std::abs(i - centre)) / 10 + dice_.Between(-1, 1));
      w.BeginObject().Key("duration_range").String(ranges[i]).Key("sessions").Integer(count).EndObject();
    }
    w.EndArray();

    w.Key("trend").BeginArray();
    for (int back = kTrendDays - 1; back >= 0; --back) {
      // Days after the last visit are left out before the dice are asked. The chance follows the
      // number of visits: 15 in the period give 55 percent a day.
      if (back < member_days_ || !dice_.Chance(sessions_ * 100 / kTrendDays + 5)) continue;
      int count = dice_.Between(1, 2);
      w.BeginObject().Key("date").String(IsoDate(today_ - std::chrono::days(back)));
      w.Key("sessions").Integer(count).Key("total_duration").Number(count * (p_.avg_minutes + dice_.Between(-30, 30)));
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }

  void WriteOrders(JsonWriter& w) {
    w.Key("order_stats").BeginObject();
    // The minimum starts far above the catalogue's prices, so the first product replaces it.
    double max_order = 0, min_order = 1e9;
    for (const auto& line : products_) {
      double per_order = line.spent / line.orders;
      // The dearest order is put at one to two times a product's average order, so it does not
      // fall below those averages.
      max_order = std::max(max_order, per_order * dice_.Between(10, 20) / 10);
      min_order = std::min(min_order, line.product->price);
    }
    w.Key("basic").BeginObject();
    w.Key("total_orders").Integer(total_orders_);
    w.Key("active_days").Integer(std::min(total_orders_, sessions_));
    w.Key("total_amount").String(Money(total_spent_));
    w.Key("avg_amount").String(Money(total_spent_ / std::max(total_orders_, 1)));
    w.Key("max_amount").String(Money(max_order));
    w.Key("min_amount").String(Money(min_order));
    w.EndObject();

    w.Key("product_preference").BeginArray();
    for (const auto& line : products_) {
      w.BeginObject().Key("商品名称").String(line.name).Key("total_quantity").Integer(line.quantity);
      w.Key("order_count").Integer(line.orders).Key("total_spent").Number(line.spent).EndObject();
    }
    w.EndArray();

    struct Category {
      int orders = 0, quantity = 0;
      double spent = 0;
    };
    // A list rather than a map, so categories keep the order in which the products brought them
    // up, and the stable sort below keeps that order among ties.
    std::vector<std::pair<std::string, Category>> categories;
    for (const auto& line : products_) {
      auto it = std::find_if(categories.begin(), categories.end(),
                             [&](const auto& c) { return c.first == line.product->category; });
      // Takes the iterator that insert returns, since growing the vector invalidates the old one.
      if (it == categories.end()) it = categories.insert(categories.end(), {line.product->category, {}});
      it->second.orders += line.orders;
      it->second.quantity += line.quantity;
      it->second.spent += line.spent;
    }
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a.second.orders > b.second.orders; });
    w.Key("category_preference").BeginArray();
    for (const auto& [name, c] : categories) {
      w.BeginObject().Key("分类").String(name).Key("order_count").Integer(c.orders);
      w.Key("total_quantity").Integer(c.quantity).Key("total_spent").Number(c.spent).EndObject();
    }
    w.EndArray();

    w.Key("hourly_spending").BeginArray();
    auto hour_shares = FallingShares(dice_, total_orders_, static_cast<size_t>(dice_.Between(4, 6)));
    std::map<int, int> by_hour;
    for (size_t i = 0; i < hour_shares.size(); ++i) {
      int offset = static_cast<int>((i + 1) / 2) * (i % 2 ? -1 : 1);
      by_hour[HourOf(favourite_hour_ + offset + 1)] += hour_shares[i];  // buying starts once seated
    }
    for (const auto& [hour, count] : by_hour) {
      w.BeginObject().Key("hour").Integer(hour).Key("order_count").Integer(count);
      // The amount follows the orders: with 600 spent over 30 orders, an hour with 10 orders gets
      // 200.00.
      w.Key("total_amount").String(Money(total_spent_ * count / std::max(total_orders_, 1))).EndObject();
    }
    w.EndArray();

    w.Key("payment_preference").BeginArray();
    auto methods = dice_.Some(std::vector<std::string>{"微信支付", "支付宝", "会员余额", "现金"},
                              static_cast<size_t>(dice_.Between(2, 3)));
    // Some() keeps the first entry in front, so without this swap the first method would lead for
    // every member.
    if (dice_.Chance(50)) std::swap(methods[0], methods[1]);
    auto pay_shares = FallingShares(dice_, total_orders_, methods.size());
    for (size_t i = 0; i < methods.size(); ++i) {
      w.BeginObject().Key("支付方式").String(methods[i]).Key("order_count").Integer(pay_shares[i]);
      w.Key("total_amount").String(Money(total_spent_ * pay_shares[i] / std::max(total_orders_, 1))).EndObject();
    }
    w.EndArray();

    w.Key("trend").BeginArray();
    for (int back = kTrendDays - 1; back >= 0; --back) {
      // Drawn apart from the usage trend and with a slightly higher chance, so the two trends need
      // not show the same dates. The days since the last visit stay empty in both.
      if (back < member_days_ || !dice_.Chance(sessions_ * 100 / kTrendDays + 10)) continue;
      int orders = dice_.Between(1, 4);
      double amount =
          orders *
              products_[static_cast<size_t>(dice_.Between(0, static_cast<int>(products_.size()) - 1))].product->price +
          dice_.Between(0, 20);
      w.BeginObject().Key("date").String(IsoDate(today_ - std::chrono::days(back)));
      w.Key("order_count").Integer(orders).Key("total_amount").String(Money(amount)).EndObject();
    }
    w.EndArray();

    w.Key("amount_distribution").BeginArray();
    const char* ranges[] = {"10元以下", "10-30元", "30-50元", "50-100元", "100元以上"};
    auto amount_shares = FallingShares(dice_, total_orders_, 5);
    // An average order below 10 puts the largest share in the first class, otherwise in the
    // second. In the latter case classes 0 to 4 take shares 4, 0, 1, 2 and 3.
    const size_t first = static_cast<size_t>(total_spent_ / std::max(total_orders_, 1) < 10 ? 0 : 1);
    for (size_t i = 0; i < 5; ++i) {
      // The largest share goes to the class of the average order, the rest fall off from it.
      int count = amount_shares[(i + 5 - first) % 5];
      w.BeginObject().Key("amount_range").String(ranges[i]).Key("order_count").Integer(count).EndObject();
    }
    w.EndArray();
    w.EndObject();
  }

  struct Tag {
    std::string name, type, icon;
  };

  // Derives tags from the planned figures alone, so Plan must have run. The game tag is always
  // added, so the list is never empty.
  std::vector<Tag> DerivedTags() const {
    std::vector<Tag> tags;
    double net_fee = 0, drinks = 0;
    for (const auto& line : products_) {
      // Made a string so that == compares the text and not two pointers.
      if (std::string(line.product->category) == "网费") net_fee += line.spent;
      if (std::string(line.product->category) == "饮料") drinks += line.spent;
    }
    if (net_fee >= 300) tags.push_back({"网费大户", "consumption", "💰"});
    if (drinks >= 80) tags.push_back({"饮料达人", "consumption", "🥤"});
    if (total_spent_ >= 600) tags.push_back({"高消费", "consumption", "💎"});
    // The two loyalty tags exclude each other: a long absence outweighs many visits.
    if (member_days_ >= 16) tags.push_back({"沉睡会员", "loyalty", "💤"});
    else if (sessions_ >= 15) tags.push_back({"高频到店", "loyalty", "🔥"});
    tags.push_back({games_.front() + "玩家", "game", "🎮"});
    return tags;
  }

  void WriteTags(JsonWriter& w) {
    w.Key("user_tags").BeginArray();
    w.BeginObject()
        .Key("name")
        .String(p_.tag)
        .Key("type")
        .String("behavior")
        .Key("icon")
        .String(p_.tag_icon)
        .EndObject();
    for (const auto& tag : DerivedTags())
      w.BeginObject()
          .Key("name")
          .String(tag.name)
          .Key("type")
          .String(tag.type)
          .Key("icon")
          .String(tag.icon)
          .EndObject();
    w.EndArray();
  }

  void WriteRecommendations(JsonWriter& w) {
    auto item = [&w](const char* type, const std::string& title, const std::string& content, const char* icon) {
      w.BeginObject().Key("type").String(type).Key("title").String(title).Key("content").String(content);
      w.Key("icon").String(icon).EndObject();
    };
    // Both point into products_, which no longer changes once Plan is done. As the lines are
    // sorted by orders, the first match is the most ordered one; `snack` takes whatever is not a
    // net fee, drinks and meals included.
    const ProductLine* net_fee = nullptr;
    const ProductLine* snack = nullptr;
    for (const auto& line : products_) {
      bool is_net_fee = std::string(line.product->category) == "网费";
      if (is_net_fee && !net_fee) net_fee = &line;
      if (!is_net_fee && !snack) snack = &line;
    }
    w.Key("recommendations").BeginArray();
    // Missing when the persona lists no net fee, as with the last one, or when the draw left it
    // out.
    if (net_fee)
      item("recharge", "💳 充值优惠",
           fmt::format("常买{}（{}次），可推荐充100送20的充值活动", net_fee->name, net_fee->orders), "💳");
    else
      item("recharge", "💳 充值提醒", fmt::format("近一个月未买网费套餐，余额¥{}，可介绍充值赠送活动", m_.balance),
           "💳");
    if (snack)
      item("product", fmt::format("🛒 {}搭配", snack->product->category),
           fmt::format("常买{}，上机时可推荐同类新品或第二件半价", snack->name), "🛒");
    // Names the same favourite area, hour and game as the usage section and the game tag.
    item("seat", fmt::format("🎮 {}专属机位", areas_.front()),
         fmt::format("常在{}点前后来玩{}，可提前预留{}的机位", favourite_hour_, games_.front(), areas_.front()), "🎮");
    w.EndArray();
  }

  // Borrowed, so the member must outlive the builder.
  const DemoMember& m_;
  std::chrono::sys_days today_;
  Dice dice_;
  const Persona& p_;
  // Zero until Plan fills them; the writers divide by sessions_ and so must run after it.
  int member_days_ = 0, sessions_ = 0, favourite_hour_ = 0;
  std::vector<std::string> areas_, games_;
  std::vector<ProductLine> products_;
  int total_orders_ = 0;
  double total_spent_ = 0;
};

}  // namespace

// Each call uses a builder of its own, so replies share no state. `today` affects only the dates
// in the two trends.
std::string DemoProfileReply(const DemoMember& member, std::chrono::sys_days today) {
  return ProfileBuilder(member, today).Build();
}

}  // namespace tidewell
