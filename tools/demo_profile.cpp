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

namespace {

// A member's own random source. mt19937_64's output is fixed by the standard, and the draws
// below use only its raw output, so a member's profile is the same on every build.
class Dice {
 public:
  explicit Dice(int64_t memberID) : gen_(static_cast<uint64_t>(memberID) * 0x9E3779B97F4A7C15ull + 7) {}
  int between(int lo, int hi) { return lo + static_cast<int>(gen_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  // `count` distinct entries; the list's order is kept, so "preferred first" lists stay so.
  template <typename T>
  std::vector<T> some(const std::vector<T>& from, size_t count) {
    std::vector<size_t> order(from.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Keep the first entry (the persona's favourite), shuffle which of the rest are taken.
    for (size_t i = order.size(); i > 2; --i) std::swap(order[i - 1], order[1 + gen_() % (i - 1)]);
    count = std::min(count, from.size());
    std::vector<size_t> taken(order.begin(), order.begin() + static_cast<long>(count));
    std::sort(taken.begin(), taken.end());
    std::vector<T> out;
    for (size_t i : taken) out.push_back(from[i]);
    return out;
  }

 private:
  std::mt19937_64 gen_;
};

struct Product {
  const char* name;
  double price;
  const char* category;
};

const std::map<std::string, Product>& productCatalogue() {
  static const std::map<std::string, Product> catalogue = [] {
    std::map<std::string, Product> m;
    for (const Product& p : std::initializer_list<Product>{
             {"10元网费", 10, "网费"},        {"50元网费套餐", 50, "网费"},   {"100元网费（送20）", 100, "网费"},
             {"包夜网费", 30, "网费"},        {"红牛", 6, "饮料"},            {"东鹏特饮", 5, "饮料"},
             {"可口可乐", 4, "饮料"},         {"农夫山泉", 3, "饮料"},        {"冰红茶", 4, "饮料"},
             {"珍珠奶茶", 12, "饮料"},        {"康师傅红烧牛肉面", 6, "泡面"}, {"泡面加肠加蛋", 12, "泡面"},
             {"扬州炒饭", 18, "餐食"},        {"鸡排饭", 22, "餐食"},          {"手抓饼", 10, "餐食"},
             {"乐事薯片", 8, "零食"},         {"烤肠", 4, "零食"},             {"卫龙辣条", 3, "零食"},
             {"瓜子", 5, "零食"}})
      m.emplace(p.name, p);
    return m;
  }();
  return catalogue;
}

// A kind of customer. Members are spread over these by id, so the demo café has a mix of
// night gamers, students, weekend regulars and members drifting away.
struct Persona {
  const char* tag;
  const char* tagIcon;
  int hourFrom, hourTo;  // favourite hours; hourTo below hourFrom wraps past midnight
  bool weekends;
  std::vector<std::string> areas;     // preferred first
  std::vector<std::string> games;     // preferred first
  std::vector<std::string> products;  // preferred first
  int daysMin, daysMax;               // days since the last visit
  int sessionsMin, sessionsMax;       // visits in the period
  int avgMinutes;
  const char* level;
  const char* discount;
};

const std::vector<Persona>& personas() {
  static const std::vector<Persona> all = {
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
  return all;
}

// The statistics cover the last 30 days, trends included.
constexpr int kTrendDays = 30;

std::string money(double amount) { return fmt::format("{:.2f}", amount); }

// Splits `total` into `parts` shares that fall off from the first, none below 1.
std::vector<int> fallingShares(Dice& dice, int total, size_t parts) {
  std::vector<int> weights;
  int sum = 0;
  for (size_t i = 0; i < parts; ++i) {
    int w = dice.between(60, 100) / static_cast<int>(i + 1);
    weights.push_back(w);
    sum += w;
  }
  std::vector<int> shares;
  int given = 0;
  for (size_t i = 0; i < parts; ++i) {
    int share = std::max(1, total * weights[i] / std::max(sum, 1));
    shares.push_back(share);
    given += share;
  }
  if (given < total) shares[0] += total - given;
  return shares;
}

std::string isoDate(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

int hourOf(int h) { return ((h % 24) + 24) % 24; }

struct ProductLine {
  std::string name;
  const Product* product;
  int quantity;
  int orders;
  double spent;
};

class ProfileBuilder {
 public:
  ProfileBuilder(const DemoMember& member, std::chrono::sys_days today)
      : m_(member), today_(today), dice_(member.id),
        p_(personas()[static_cast<size_t>(std::llabs(member.id)) % personas().size()]) {}

  std::string build() {
    plan();
    JsonWriter w;
    w.beginObject().key("success").boolean(true).key("message").string("获取成功").key("data").beginObject();
    writeUserInfo(w);
    writeUsage(w);
    writeOrders(w);
    writeTags(w);
    writeRecommendations(w);
    w.key("analysis_period").integer(kTrendDays);
    w.endObject().endObject();
    return w.take();
  }

 private:
  // Draws every figure first, so the sections agree with one another.
  void plan() {
    memberDays_ = dice_.between(p_.daysMin, p_.daysMax);
    sessions_ = dice_.between(p_.sessionsMin, p_.sessionsMax);
    favouriteHour_ = hourOf(p_.hourFrom + dice_.between(0, hourOf(p_.hourTo - p_.hourFrom)));
    areas_ = dice_.some(p_.areas, static_cast<size_t>(dice_.between(2, static_cast<int>(p_.areas.size()))));
    games_ = dice_.some(p_.games, static_cast<size_t>(dice_.between(3, static_cast<int>(p_.games.size()))));

    auto names = dice_.some(p_.products, static_cast<size_t>(dice_.between(4, static_cast<int>(p_.products.size()))));
    for (size_t i = 0; i < names.size(); ++i) {
      const Product& product = productCatalogue().at(names[i]);
      int orders = std::max(1, dice_.between(sessions_ / 2, sessions_ + 4) / static_cast<int>(i + 1));
      int quantity = orders + (product.price < 10 ? dice_.between(0, orders) : 0);
      products_.push_back(ProductLine{names[i], &product, quantity, orders, quantity * product.price});
    }
    std::stable_sort(products_.begin(), products_.end(),
                     [](const ProductLine& a, const ProductLine& b) { return a.orders > b.orders; });
    for (const auto& line : products_) {
      totalOrders_ += line.orders;
      totalSpent_ += line.spent;
    }
  }

  void writeUserInfo(JsonWriter& w) {
    std::string tags = p_.tag;
    for (const auto& [name, type, icon] : derivedTags()) tags += std::string(",") + name;
    w.key("user_info").beginObject();
    w.key("id").integer(m_.id);
    w.key("username").string(m_.username);
    w.key("phone").string(m_.phone);
    w.key("余额").string(m_.balance);
    w.key("integral").integer(m_.integral);
    // Lifetime spending, more than this period's.
    w.key("Consumption").number(std::round((totalSpent_ * dice_.between(3, 9) + dice_.between(0, 9) * 0.5) * 10) / 10);
    w.key("times").string(std::to_string(sessions_ * dice_.between(3, 8)));
    w.key("member_days").integer(memberDays_);
    w.key("level_name").string(p_.level);
    w.key("level_discount").string(p_.discount);
    w.key("tags").string(tags);
    w.endObject();
  }

  void writeUsage(JsonWriter& w) {
    const int totalMinutes = sessions_ * p_.avgMinutes + dice_.between(-30, 30) * sessions_;
    w.key("usage_stats").beginObject();
    w.key("basic").beginObject();
    w.key("total_sessions").integer(sessions_);
    w.key("active_days").integer(std::min(sessions_, kTrendDays - std::min(memberDays_, kTrendDays - 1)));
    w.key("total_duration").number(totalMinutes);
    w.key("avg_duration").number(std::round(totalMinutes * 10.0 / sessions_) / 10);
    w.endObject();
    w.key("favorite_hour").integer(favouriteHour_);

    w.key("hourly").beginArray();
    const int spread = 2;
    auto hourShares = fallingShares(dice_, sessions_, 2 * spread + 1);
    // Centre the largest share on the favourite hour, the smaller ones alternating around it.
    std::map<int, int> byHour;
    for (size_t i = 0; i < hourShares.size(); ++i) {
      int offset = static_cast<int>((i + 1) / 2) * (i % 2 ? -1 : 1);
      byHour[hourOf(favouriteHour_ + offset)] += hourShares[i];
    }
    for (const auto& [hour, count] : byHour) {
      w.beginObject().key("hour").integer(hour).key("sessions").integer(count);
      w.key("duration").number(count * p_.avgMinutes).endObject();
    }
    w.endArray();

    w.key("weekday").beginArray();
    for (int day = 1; day <= 7; ++day) {
      bool weekend = day >= 6;
      int count = (p_.weekends == weekend ? dice_.between(2, 5) : dice_.between(0, 2)) * sessions_ / 10;
      w.beginObject().key("weekday").integer(day).key("sessions").integer(count);
      w.key("avg_duration").number(p_.avgMinutes + dice_.between(-40, 40)).endObject();
    }
    w.endArray();

    w.key("area_preference").beginArray();
    auto areaShares = fallingShares(dice_, sessions_, areas_.size());
    for (size_t i = 0; i < areas_.size(); ++i) {
      int minutes = areaShares[i] * (p_.avgMinutes + dice_.between(-20, 40));
      w.beginObject().key("区域分组").string(areas_[i]).key("sessions").integer(areaShares[i]);
      w.key("total_duration").number(minutes);
      w.key("avg_duration").number(std::round(minutes * 10.0 / areaShares[i]) / 10).endObject();
    }
    w.endArray();

    w.key("machine_preference").beginArray();
    const size_t machines = static_cast<size_t>(dice_.between(3, 5));
    auto machineShares = fallingShares(dice_, areaShares[0] + (areaShares.size() > 1 ? areaShares[1] : 0), machines);
    std::set<std::string> usedMachines;
    for (size_t i = 0; i < machines; ++i) {
      const std::string& area = areas_[i < 3 || areas_.size() < 2 ? 0 : 1];
      const SeatingArea& seating = DemoCafeArea(area);
      std::string number;
      do number = MachineName(seating, dice_.between(1, seating.machines));
      while (!usedMachines.insert(number).second);
      w.beginObject().key("客户机号").string(number).key("sessions").integer(machineShares[i]);
      w.key("total_duration").number(machineShares[i] * (p_.avgMinutes + dice_.between(-20, 20))).endObject();
    }
    w.endArray();

    w.key("game_preference").beginArray();
    auto gameShares = fallingShares(dice_, sessions_ * dice_.between(2, 3), games_.size());
    for (size_t i = 0; i < games_.size(); ++i) {
      w.beginObject().key("游戏标识").string(games_[i]).key("play_count").integer(gameShares[i]);
      w.key("total_duration").number(gameShares[i] * dice_.between(35, 70)).endObject();
    }
    w.endArray();

    w.key("duration_distribution").beginArray();
    const char* ranges[] = {"1小时以内", "1-2小时", "2-4小时", "4-6小时", "6小时以上"};
    const int centre = p_.avgMinutes < 100 ? 1 : p_.avgMinutes < 200 ? 2 : 3;
    for (int i = 0; i < 5; ++i) {
      int count = std::max(0, sessions_ * (4 - std::abs(i - centre)) / 10 + dice_.between(-1, 1));
      w.beginObject().key("duration_range").string(ranges[i]).key("sessions").integer(count).endObject();
    }
    w.endArray();

    w.key("trend").beginArray();
    for (int back = kTrendDays - 1; back >= 0; --back) {
      if (back < memberDays_ || !dice_.chance(sessions_ * 100 / kTrendDays + 5)) continue;
      int count = dice_.between(1, 2);
      w.beginObject().key("date").string(isoDate(today_ - std::chrono::days(back)));
      w.key("sessions").integer(count).key("total_duration").number(count * (p_.avgMinutes + dice_.between(-30, 30)));
      w.endObject();
    }
    w.endArray();
    w.endObject();
  }

  void writeOrders(JsonWriter& w) {
    w.key("order_stats").beginObject();
    double maxOrder = 0, minOrder = 1e9;
    for (const auto& line : products_) {
      double perOrder = line.spent / line.orders;
      maxOrder = std::max(maxOrder, perOrder * dice_.between(10, 20) / 10);
      minOrder = std::min(minOrder, line.product->price);
    }
    w.key("basic").beginObject();
    w.key("total_orders").integer(totalOrders_);
    w.key("active_days").integer(std::min(totalOrders_, sessions_));
    w.key("total_amount").string(money(totalSpent_));
    w.key("avg_amount").string(money(totalSpent_ / std::max(totalOrders_, 1)));
    w.key("max_amount").string(money(maxOrder));
    w.key("min_amount").string(money(minOrder));
    w.endObject();

    w.key("product_preference").beginArray();
    for (const auto& line : products_) {
      w.beginObject().key("商品名称").string(line.name).key("total_quantity").integer(line.quantity);
      w.key("order_count").integer(line.orders).key("total_spent").number(line.spent).endObject();
    }
    w.endArray();

    struct Category {
      int orders = 0, quantity = 0;
      double spent = 0;
    };
    std::vector<std::pair<std::string, Category>> categories;
    for (const auto& line : products_) {
      auto it = std::find_if(categories.begin(), categories.end(),
                             [&](const auto& c) { return c.first == line.product->category; });
      if (it == categories.end()) it = categories.insert(categories.end(), {line.product->category, {}});
      it->second.orders += line.orders;
      it->second.quantity += line.quantity;
      it->second.spent += line.spent;
    }
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a.second.orders > b.second.orders; });
    w.key("category_preference").beginArray();
    for (const auto& [name, c] : categories) {
      w.beginObject().key("分类").string(name).key("order_count").integer(c.orders);
      w.key("total_quantity").integer(c.quantity).key("total_spent").number(c.spent).endObject();
    }
    w.endArray();

    w.key("hourly_spending").beginArray();
    auto hourShares = fallingShares(dice_, totalOrders_, static_cast<size_t>(dice_.between(4, 6)));
    std::map<int, int> byHour;
    for (size_t i = 0; i < hourShares.size(); ++i) {
      int offset = static_cast<int>((i + 1) / 2) * (i % 2 ? -1 : 1);
      byHour[hourOf(favouriteHour_ + offset + 1)] += hourShares[i];  // buying starts once seated
    }
    for (const auto& [hour, count] : byHour) {
      w.beginObject().key("hour").integer(hour).key("order_count").integer(count);
      w.key("total_amount").string(money(totalSpent_ * count / std::max(totalOrders_, 1))).endObject();
    }
    w.endArray();

    w.key("payment_preference").beginArray();
    auto methods = dice_.some(std::vector<std::string>{"微信支付", "支付宝", "会员余额", "现金"},
                              static_cast<size_t>(dice_.between(2, 3)));
    if (dice_.chance(50)) std::swap(methods[0], methods[1]);
    auto payShares = fallingShares(dice_, totalOrders_, methods.size());
    for (size_t i = 0; i < methods.size(); ++i) {
      w.beginObject().key("支付方式").string(methods[i]).key("order_count").integer(payShares[i]);
      w.key("total_amount").string(money(totalSpent_ * payShares[i] / std::max(totalOrders_, 1))).endObject();
    }
    w.endArray();

    w.key("trend").beginArray();
    for (int back = kTrendDays - 1; back >= 0; --back) {
      if (back < memberDays_ || !dice_.chance(sessions_ * 100 / kTrendDays + 10)) continue;
      int orders = dice_.between(1, 4);
      double amount = orders * products_[static_cast<size_t>(dice_.between(0, static_cast<int>(products_.size()) - 1))]
                                   .product->price +
                      dice_.between(0, 20);
      w.beginObject().key("date").string(isoDate(today_ - std::chrono::days(back)));
      w.key("order_count").integer(orders).key("total_amount").string(money(amount)).endObject();
    }
    w.endArray();

    w.key("amount_distribution").beginArray();
    const char* ranges[] = {"10元以下", "10-30元", "30-50元", "50-100元", "100元以上"};
    auto amountShares = fallingShares(dice_, totalOrders_, 5);
    const size_t first = static_cast<size_t>(totalSpent_ / std::max(totalOrders_, 1) < 10 ? 0 : 1);
    for (size_t i = 0; i < 5; ++i) {
      // The largest share goes to the class of the average order, the rest fall off from it.
      int count = amountShares[(i + 5 - first) % 5];
      w.beginObject().key("amount_range").string(ranges[i]).key("order_count").integer(count).endObject();
    }
    w.endArray();
    w.endObject();
  }

  struct Tag {
    std::string name, type, icon;
  };

  std::vector<Tag> derivedTags() const {
    std::vector<Tag> tags;
    double netFee = 0, drinks = 0;
    for (const auto& line : products_) {
      if (std::string(line.product->category) == "网费") netFee += line.spent;
      if (std::string(line.product->category) == "饮料") drinks += line.spent;
    }
    if (netFee >= 300) tags.push_back({"网费大户", "consumption", "💰"});
    if (drinks >= 80) tags.push_back({"饮料达人", "consumption", "🥤"});
    if (totalSpent_ >= 600) tags.push_back({"高消费", "consumption", "💎"});
    if (memberDays_ >= 16) tags.push_back({"沉睡会员", "loyalty", "💤"});
    else if (sessions_ >= 15) tags.push_back({"高频到店", "loyalty", "🔥"});
    tags.push_back({games_.front() + "玩家", "game", "🎮"});
    return tags;
  }

  void writeTags(JsonWriter& w) {
    w.key("user_tags").beginArray();
    w.beginObject().key("name").string(p_.tag).key("type").string("behavior").key("icon").string(p_.tagIcon).endObject();
    for (const auto& tag : derivedTags())
      w.beginObject().key("name").string(tag.name).key("type").string(tag.type).key("icon").string(tag.icon).endObject();
    w.endArray();
  }

  void writeRecommendations(JsonWriter& w) {
    auto item = [&w](const char* type, const std::string& title, const std::string& content, const char* icon) {
      w.beginObject().key("type").string(type).key("title").string(title).key("content").string(content);
      w.key("icon").string(icon).endObject();
    };
    const ProductLine* netFee = nullptr;
    const ProductLine* snack = nullptr;
    for (const auto& line : products_) {
      bool isNetFee = std::string(line.product->category) == "网费";
      if (isNetFee && !netFee) netFee = &line;
      if (!isNetFee && !snack) snack = &line;
    }
    w.key("recommendations").beginArray();
    if (netFee)
      item("recharge", "💳 充值优惠", fmt::format("常买{}（{}次），可推荐充100送20的充值活动", netFee->name, netFee->orders),
           "💳");
    else
      item("recharge", "💳 充值提醒", fmt::format("近一个月未买网费套餐，余额¥{}，可介绍充值赠送活动", m_.balance), "💳");
    if (snack)
      item("product", fmt::format("🛒 {}搭配", snack->product->category),
           fmt::format("常买{}，上机时可推荐同类新品或第二件半价", snack->name), "🛒");
    item("seat", fmt::format("🎮 {}专属机位", areas_.front()),
         fmt::format("常在{}点前后来玩{}，可提前预留{}的机位", favouriteHour_, games_.front(), areas_.front()), "🎮");
    w.endArray();
  }

  const DemoMember& m_;
  std::chrono::sys_days today_;
  Dice dice_;
  const Persona& p_;
  int memberDays_ = 0, sessions_ = 0, favouriteHour_ = 0;
  std::vector<std::string> areas_, games_;
  std::vector<ProductLine> products_;
  int totalOrders_ = 0;
  double totalSpent_ = 0;
};

}  // namespace

std::string DemoProfileReply(const DemoMember& member, std::chrono::sys_days today) {
  return ProfileBuilder(member, today).build();
}
