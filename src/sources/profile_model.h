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

  bool empty() const { return std::holds_alternative<std::monostate>(value_); }
  const double* number() const { return std::get_if<double>(&value_); }
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const nlohmann::json* composite() const {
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
  int64_t ID = 0;               // id
  std::string Username;         // username
  std::string Phone;            // phone
  std::string Balance;          // 余额
  int64_t Integral = 0;         // integral
  AnyValue Consumption;         // Consumption
  std::string Times;            // times
  int64_t MemberDays = 0;       // member_days
  std::string LevelName;        // level_name
  std::string LevelDiscount;    // level_discount
  std::string Tags;             // tags
};

struct BasicStats {
  int64_t TotalSessions = 0;  // total_sessions
  int64_t ActiveDays = 0;     // active_days
  AnyValue TotalDuration;     // total_duration
  AnyValue AvgDuration;       // avg_duration
};

struct HourlyStats {
  int64_t Hour = 0;      // hour
  int64_t Sessions = 0;  // sessions
  AnyValue Duration;     // duration
};

struct WeekdayStats {
  int64_t Weekday = 0;   // weekday
  int64_t Sessions = 0;  // sessions
  AnyValue AvgDuration;  // avg_duration
};

struct AreaPref {
  std::string Area;      // 区域分组
  int64_t Sessions = 0;  // sessions
  AnyValue Duration;     // total_duration
  AnyValue AvgDuration;  // avg_duration
};

struct MachinePref {
  std::string MachineNumber;  // 客户机号
  int64_t Sessions = 0;       // sessions
  AnyValue TotalDuration;     // total_duration
};

struct GamePref {
  std::string Game;       // 游戏标识
  int64_t PlayCount = 0;  // play_count
  AnyValue Duration;      // total_duration
};

struct DurationDist {
  std::string DurationRange;  // duration_range
  int64_t Sessions = 0;       // sessions
};

// One date of a trend. The visit trend fills sessions and total_duration, the purchase trend
// order_count and total_amount; on output a pair that is not set is left out.
struct TrendData {
  std::string Date;         // date
  int64_t Sessions = 0;     // sessions
  AnyValue TotalDuration;   // total_duration
  int64_t OrderCount = 0;   // order_count
  std::string TotalAmount;  // total_amount
};

struct UsageStats {
  BasicStats Basic;                                 // basic
  int64_t FavoriteHour = 0;                         // favorite_hour
  OptionalList<HourlyStats> Hourly;                 // hourly
  OptionalList<WeekdayStats> Weekday;               // weekday
  OptionalList<AreaPref> AreaPreference;            // area_preference
  OptionalList<MachinePref> MachinePreference;      // machine_preference
  OptionalList<GamePref> GamePreference;            // game_preference
  OptionalList<DurationDist> DurationDistribution;  // duration_distribution
  OptionalList<TrendData> Trend;                    // trend
};

struct BasicOrderStats {
  int64_t TotalOrders = 0;  // total_orders
  int64_t ActiveDays = 0;   // active_days
  std::string TotalAmount;  // total_amount
  std::string AvgAmount;    // avg_amount
  std::string MaxAmount;    // max_amount
  std::string MinAmount;    // min_amount
};

struct ProductPref {
  std::string ProductName;    // 商品名称
  int64_t TotalQuantity = 0;  // total_quantity
  int64_t OrderCount = 0;     // order_count
  AnyValue TotalSpent;        // total_spent
};

// The order count comes before the quantity here, the other way round from ProductPref.
struct CategoryPref {
  std::string Category;       // 分类
  int64_t OrderCount = 0;     // order_count
  int64_t TotalQuantity = 0;  // total_quantity
  AnyValue TotalSpent;        // total_spent
};

struct HourlySpending {
  int64_t Hour = 0;         // hour
  int64_t OrderCount = 0;   // order_count
  std::string TotalAmount;  // total_amount
};

struct PaymentPref {
  std::string PaymentMethod;  // 支付方式
  int64_t OrderCount = 0;     // order_count
  std::string TotalAmount;    // total_amount
};

struct AmountDist {
  std::string AmountRange;  // amount_range
  int64_t OrderCount = 0;   // order_count
};

struct OrderStats {
  BasicOrderStats Basic;                            // basic
  OptionalList<ProductPref> ProductPreference;      // product_preference
  OptionalList<CategoryPref> CategoryPreference;    // category_preference
  OptionalList<::HourlySpending> HourlySpending;    // hourly_spending
  OptionalList<PaymentPref> PaymentPreference;      // payment_preference
  OptionalList<TrendData> Trend;                    // trend
  OptionalList<AmountDist> AmountDistribution;      // amount_distribution
};

struct UserTag {
  std::string Name;  // name
  std::string Type;  // type
  std::string Icon;  // icon
};

struct Recommendation {
  std::string Type;     // type
  std::string Title;    // title
  std::string Content;  // content
  std::string Icon;     // icon
};

struct ProfileData {
  ::UserInfo UserInfo;                              // user_info
  ::UsageStats UsageStats;                          // usage_stats
  ::OrderStats OrderStats;                          // order_stats
  OptionalList<UserTag> UserTags;                   // user_tags
  OptionalList<Recommendation> Recommendations;     // recommendations
  int64_t AnalysisPeriod = 0;                       // analysis_period
};

// The back office's reply to a profile request.
struct ProfileResponse {
  bool Success = false;  // success
  ProfileData Data;      // data
  std::string Message;   // message
};
