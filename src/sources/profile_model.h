#pragma once
// The member profile as the back office delivers it and as /api/profile hands it on. Plain
// data: nothing computes with the figures, they are carried and shown as they came. The JSON
// key of every field sits beside it; the codec in reply_codec.cpp reads and writes them in
// this order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tidewell {

// A field that takes whatever JSON value arrived: nothing (absent or null), a number (held as
// a double), a text, a boolean, or an array or object kept as it came.
class AnyValue {
 public:
  using Composite = std::shared_ptr<const nlohmann::json>;

  AnyValue() = default;
  explicit AnyValue(double number) : value_(number) {}
  explicit AnyValue(std::string text) : value_(std::move(text)) {}
  explicit AnyValue(const char* text) : value_(std::string(text)) {}
  explicit AnyValue(bool flag) : value_(flag) {}
  explicit AnyValue(Composite composite) : value_(std::move(composite)) {}

  bool Empty() const { return std::holds_alternative<std::monostate>(value_); }
  const double* Number() const { return std::get_if<double>(&value_); }
  const std::string* Text() const { return std::get_if<std::string>(&value_); }
  const bool* Boolean() const { return std::get_if<bool>(&value_); }
  const nlohmann::json* AsComposite() const {
    auto* c = std::get_if<Composite>(&value_);
    return c ? c->get() : nullptr;
  }

 private:
  std::variant<std::monostate, double, std::string, bool, Composite> value_;
};

// A list that remembers whether the reply had it at all: absent or null stays nullopt and is
// written back as null, a present list (also an empty one) as an array.
template <typename T>
using OptionalList = std::optional<std::vector<T>>;

struct UserInfo {
  int64_t id = 0;              // id
  std::string username;        // username
  std::string phone;           // phone
  std::string balance;         // 余额
  int64_t integral = 0;        // integral
  AnyValue consumption;        // Consumption
  std::string times;           // times
  int64_t member_days = 0;     // member_days
  std::string level_name;      // level_name
  std::string level_discount;  // level_discount
  std::string tags;            // tags
};

struct BasicStats {
  int64_t total_sessions = 0;  // total_sessions
  int64_t active_days = 0;     // active_days
  AnyValue total_duration;     // total_duration
  AnyValue avg_duration;       // avg_duration
};

struct HourlyStats {
  int64_t hour = 0;      // hour
  int64_t sessions = 0;  // sessions
  AnyValue duration;     // duration
};

struct WeekdayStats {
  int64_t weekday = 0;    // weekday
  int64_t sessions = 0;   // sessions
  AnyValue avg_duration;  // avg_duration
};

struct AreaPref {
  std::string area;       // 区域分组
  int64_t sessions = 0;   // sessions
  AnyValue duration;      // total_duration
  AnyValue avg_duration;  // avg_duration
};

struct MachinePref {
  std::string machine_number;  // 客户机号
  int64_t sessions = 0;        // sessions
  AnyValue total_duration;     // total_duration
};

struct GamePref {
  std::string game;        // 游戏标识
  int64_t play_count = 0;  // play_count
  AnyValue duration;       // total_duration
};

struct DurationDist {
  std::string duration_range;  // duration_range
  int64_t sessions = 0;        // sessions
};

// One date of a trend. The visit trend fills sessions and total_duration, the purchase trend
// order_count and total_amount; on output a pair that is not set is left out.
struct TrendData {
  std::string date;          // date
  int64_t sessions = 0;      // sessions
  AnyValue total_duration;   // total_duration
  int64_t order_count = 0;   // order_count
  std::string total_amount;  // total_amount
};

struct UsageStats {
  BasicStats basic;                                  // basic
  int64_t favorite_hour = 0;                         // favorite_hour
  OptionalList<HourlyStats> hourly;                  // hourly
  OptionalList<WeekdayStats> weekday;                // weekday
  OptionalList<AreaPref> area_preference;            // area_preference
  OptionalList<MachinePref> machine_preference;      // machine_preference
  OptionalList<GamePref> game_preference;            // game_preference
  OptionalList<DurationDist> duration_distribution;  // duration_distribution
  OptionalList<TrendData> trend;                     // trend
};

struct BasicOrderStats {
  int64_t total_orders = 0;  // total_orders
  int64_t active_days = 0;   // active_days
  std::string total_amount;  // total_amount
  std::string avg_amount;    // avg_amount
  std::string max_amount;    // max_amount
  std::string min_amount;    // min_amount
};

struct ProductPref {
  std::string product_name;    // 商品名称
  int64_t total_quantity = 0;  // total_quantity
  int64_t order_count = 0;     // order_count
  AnyValue total_spent;        // total_spent
};

// The order count comes before the quantity here, the other way round from ProductPref.
struct CategoryPref {
  std::string category;        // 分类
  int64_t order_count = 0;     // order_count
  int64_t total_quantity = 0;  // total_quantity
  AnyValue total_spent;        // total_spent
};

struct HourlySpending {
  int64_t hour = 0;          // hour
  int64_t order_count = 0;   // order_count
  std::string total_amount;  // total_amount
};

struct PaymentPref {
  std::string payment_method;  // 支付方式
  int64_t order_count = 0;     // order_count
  std::string total_amount;    // total_amount
};

struct AmountDist {
  std::string amount_range;  // amount_range
  int64_t order_count = 0;   // order_count
};

struct OrderStats {
  BasicOrderStats basic;                                   // basic
  OptionalList<ProductPref> product_preference;            // product_preference
  OptionalList<CategoryPref> category_preference;          // category_preference
  OptionalList<tidewell::HourlySpending> hourly_spending;  // hourly_spending
  OptionalList<PaymentPref> payment_preference;            // payment_preference
  OptionalList<TrendData> trend;                           // trend
  OptionalList<AmountDist> amount_distribution;            // amount_distribution
};

struct UserTag {
  std::string name;  // name
  std::string type;  // type
  std::string icon;  // icon
};

struct Recommendation {
  std::string type;     // type
  std::string title;    // title
  std::string content;  // content
  std::string icon;     // icon
};

struct ProfileData {
  tidewell::UserInfo user_info;                  // user_info
  tidewell::UsageStats usage_stats;              // usage_stats
  tidewell::OrderStats order_stats;              // order_stats
  OptionalList<UserTag> user_tags;               // user_tags
  OptionalList<Recommendation> recommendations;  // recommendations
  int64_t analysis_period = 0;                   // analysis_period
};

// The back office's reply to a profile request.
struct ProfileResponse {
  bool success = false;  // success
  ProfileData data;      // data
  std::string message;   // message
};

}  // namespace tidewell
