#include "sources/reply_codec.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_limits.h"
#include "common/text.h"

// Each record has one table of fields (its JSON key and how to read, write and, for a trend
// entry, leave out the value); a single generic reader and writer walk the tables, so the
// rules below hold for every field alike.

namespace {

using json = nlohmann::json;

struct Mismatch {
  std::string path;    // "data.usage_stats.hourly[2].sessions"
  std::string found;   // "number 12.0"
  std::string wanted;  // "an integer"
};
using Status = std::expected<void, Mismatch>;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number " + v.dump();
    default: return "null";
  }
}

Status mismatch(const json& v, const char* wanted) { return std::unexpected(Mismatch{{}, describe(v), wanted}); }

// Puts the enclosing key or index in front of a failure's path as the failure travels up.
void prefixPath(Mismatch& m, std::string_view segment) {
  if (m.path.empty() || m.path.front() == '[') {
    m.path.insert(0, segment);
  } else {
    m.path.insert(0, std::string(segment) + ".");
  }
}

template <class R>
struct Field {
  std::string_view key;
  Status (*decode)(const json& value, R& record);
  void (*encode)(JsonWriter& out, const R& record);
  bool (*omit)(const R& record);  // null: always written
};

template <class R>
struct Codec;  // one specialisation per record, holding `fields`

template <class R>
concept Record = requires { Codec<R>::fields; };

// ---- reading one value of a known kind; `v` is never null here ----

Status decodeValue(const json& v, int64_t& out) {
  // Whole numbers only: 12.0 and 1e3 are floats to the parser and fail here; above the int64
  // range the parser gives an unsigned or a float, which fail too.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return mismatch(v, "an integer");
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  return mismatch(v, "an integer");
}

Status decodeValue(const json& v, std::string& out) {
  if (!v.is_string()) return mismatch(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Status decodeValue(const json& v, bool& out) {
  if (!v.is_boolean()) return mismatch(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status decodeValue(const json& v, AnyValue& out) {
  if (v.is_number()) {
    out = AnyValue(v.get<double>());
  } else if (v.is_string()) {
    out = AnyValue(v.get<std::string>());
  } else if (v.is_boolean()) {
    out = AnyValue(v.get<bool>());
  } else {
    out = AnyValue(std::make_shared<const json>(v));
  }
  return {};
}

template <Record R>
Status decodeRecord(const json& object, R& out);

template <Record R>
Status decodeValue(const json& v, R& out) {
  if (!v.is_object()) return mismatch(v, "an object");
  return decodeRecord(v, out);
}

template <Record T>
Status decodeValue(const json& v, OptionalList<T>& out) {
  if (!v.is_array()) return mismatch(v, "an array");
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_null()) continue;  // a null entry is an empty record
    if (auto s = decodeValue(v[i], items[i]); !s) {
      prefixPath(s.error(), fmt::format("[{}]", i));
      return s;
    }
  }
  out = std::move(items);
  return {};
}

template <Record R>
Status decodeRecord(const json& object, R& out) {
  constexpr auto& fields = Codec<R>::fields;
  std::array<bool, fields.size()> filledByExactKey{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    size_t index = fields.size();
    bool exact = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) {
        index = i;
        exact = true;
        break;
      }
    }
    if (!exact) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (EqualsIgnoringAsciiCase(fields[i].key, key)) {
          index = i;
          break;
        }
      }
    }
    if (index == fields.size()) continue;  // a key the record does not name
    Status s;
    if (!exact && filledByExactKey[index]) {
      // The exact key wins; this value must still be of the right kind.
      R scratch{};
      s = fields[index].decode(*it, scratch);
    } else {
      s = fields[index].decode(*it, out);
      filledByExactKey[index] = filledByExactKey[index] || exact;
    }
    if (!s) {
      prefixPath(s.error(), key);
      return s;
    }
  }
  return {};
}

// ---- writing ----

void encodeValue(JsonWriter& w, int64_t v) { w.integer(v); }
void encodeValue(JsonWriter& w, const std::string& v) { w.string(v); }
void encodeValue(JsonWriter& w, bool v) { w.boolean(v); }
void encodeValue(JsonWriter& w, const AnyValue& v) {
  if (const double* d = v.number()) {
    w.number(*d);
  } else if (const std::string* t = v.text()) {
    w.string(*t);
  } else if (const bool* b = v.boolean()) {
    w.boolean(*b);
  } else if (const json* c = v.composite()) {
    w.any(*c);
  } else {
    w.null();
  }
}

template <Record R>
void encodeValue(JsonWriter& w, const R& record) {
  w.beginObject();
  for (const auto& f : Codec<R>::fields) {
    if (f.omit && f.omit(record)) continue;
    w.key(f.key);
    f.encode(w, record);
  }
  w.endObject();
}

template <Record T>
void encodeValue(JsonWriter& w, const OptionalList<T>& list) {
  if (!list) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& item : *list) encodeValue(w, item);
  w.endArray();
}

bool isEmptyValue(int64_t v) { return v == 0; }
bool isEmptyValue(const std::string& v) { return v.empty(); }
bool isEmptyValue(const AnyValue& v) { return v.empty(); }

// ---- building the tables ----

template <class P>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;

// A field written every time. Null in the reply leaves it empty, like an absent key.
template <auto M>
constexpr Field<RecordOf<M>> field(std::string_view key) {
  using R = RecordOf<M>;
  using T = typename MemberOf<decltype(M)>::Type;
  return Field<R>{
      key,
      [](const json& v, R& r) -> Status {
        if (v.is_null()) {
          r.*M = T{};
          return {};
        }
        T fresh{};
        if (auto s = decodeValue(v, fresh); !s) return s;
        r.*M = std::move(fresh);
        return {};
      },
      [](JsonWriter& w, const R& r) { encodeValue(w, r.*M); },
      nullptr,
  };
}

// A field left out of the output while it holds its empty value (0, "", no value).
template <auto M>
constexpr Field<RecordOf<M>> fieldOmittedWhenEmpty(std::string_view key) {
  auto f = field<M>(key);
  f.omit = [](const RecordOf<M>& r) { return isEmptyValue(r.*M); };
  return f;
}

// The tables, leaves first. Key order is output order.

template <>
struct Codec<UserInfo> {
  static constexpr std::array fields{
      field<&UserInfo::ID>("id"),
      field<&UserInfo::Username>("username"),
      field<&UserInfo::Phone>("phone"),
      field<&UserInfo::Balance>("余额"),
      field<&UserInfo::Integral>("integral"),
      field<&UserInfo::Consumption>("Consumption"),
      field<&UserInfo::Times>("times"),
      field<&UserInfo::MemberDays>("member_days"),
      field<&UserInfo::LevelName>("level_name"),
      field<&UserInfo::LevelDiscount>("level_discount"),
      field<&UserInfo::Tags>("tags"),
  };
};

template <>
struct Codec<BasicStats> {
  static constexpr std::array fields{
      field<&BasicStats::TotalSessions>("total_sessions"),
      field<&BasicStats::ActiveDays>("active_days"),
      field<&BasicStats::TotalDuration>("total_duration"),
      field<&BasicStats::AvgDuration>("avg_duration"),
  };
};

template <>
struct Codec<HourlyStats> {
  static constexpr std::array fields{
      field<&HourlyStats::Hour>("hour"),
      field<&HourlyStats::Sessions>("sessions"),
      field<&HourlyStats::Duration>("duration"),
  };
};

template <>
struct Codec<WeekdayStats> {
  static constexpr std::array fields{
      field<&WeekdayStats::Weekday>("weekday"),
      field<&WeekdayStats::Sessions>("sessions"),
      field<&WeekdayStats::AvgDuration>("avg_duration"),
  };
};

template <>
struct Codec<AreaPref> {
  static constexpr std::array fields{
      field<&AreaPref::Area>("区域分组"),
      field<&AreaPref::Sessions>("sessions"),
      field<&AreaPref::Duration>("total_duration"),
      field<&AreaPref::AvgDuration>("avg_duration"),
  };
};

template <>
struct Codec<MachinePref> {
  static constexpr std::array fields{
      field<&MachinePref::MachineNumber>("客户机号"),
      field<&MachinePref::Sessions>("sessions"),
      field<&MachinePref::TotalDuration>("total_duration"),
  };
};

template <>
struct Codec<GamePref> {
  static constexpr std::array fields{
      field<&GamePref::Game>("游戏标识"),
      field<&GamePref::PlayCount>("play_count"),
      field<&GamePref::Duration>("total_duration"),
  };
};

template <>
struct Codec<DurationDist> {
  static constexpr std::array fields{
      field<&DurationDist::DurationRange>("duration_range"),
      field<&DurationDist::Sessions>("sessions"),
  };
};

// One record serves both trends; each leaves out the pair it does not fill.
template <>
struct Codec<TrendData> {
  static constexpr std::array fields{
      field<&TrendData::Date>("date"),
      fieldOmittedWhenEmpty<&TrendData::Sessions>("sessions"),
      fieldOmittedWhenEmpty<&TrendData::TotalDuration>("total_duration"),
      fieldOmittedWhenEmpty<&TrendData::OrderCount>("order_count"),
      fieldOmittedWhenEmpty<&TrendData::TotalAmount>("total_amount"),
  };
};

template <>
struct Codec<UsageStats> {
  static constexpr std::array fields{
      field<&UsageStats::Basic>("basic"),
      field<&UsageStats::FavoriteHour>("favorite_hour"),
      field<&UsageStats::Hourly>("hourly"),
      field<&UsageStats::Weekday>("weekday"),
      field<&UsageStats::AreaPreference>("area_preference"),
      field<&UsageStats::MachinePreference>("machine_preference"),
      field<&UsageStats::GamePreference>("game_preference"),
      field<&UsageStats::DurationDistribution>("duration_distribution"),
      field<&UsageStats::Trend>("trend"),
  };
};

template <>
struct Codec<BasicOrderStats> {
  static constexpr std::array fields{
      field<&BasicOrderStats::TotalOrders>("total_orders"),
      field<&BasicOrderStats::ActiveDays>("active_days"),
      field<&BasicOrderStats::TotalAmount>("total_amount"),
      field<&BasicOrderStats::AvgAmount>("avg_amount"),
      field<&BasicOrderStats::MaxAmount>("max_amount"),
      field<&BasicOrderStats::MinAmount>("min_amount"),
  };
};

template <>
struct Codec<ProductPref> {
  static constexpr std::array fields{
      field<&ProductPref::ProductName>("商品名称"),
      field<&ProductPref::TotalQuantity>("total_quantity"),
      field<&ProductPref::OrderCount>("order_count"),
      field<&ProductPref::TotalSpent>("total_spent"),
  };
};

template <>
struct Codec<CategoryPref> {
  static constexpr std::array fields{
      field<&CategoryPref::Category>("分类"),
      field<&CategoryPref::OrderCount>("order_count"),
      field<&CategoryPref::TotalQuantity>("total_quantity"),
      field<&CategoryPref::TotalSpent>("total_spent"),
  };
};

template <>
struct Codec<HourlySpending> {
  static constexpr std::array fields{
      field<&HourlySpending::Hour>("hour"),
      field<&HourlySpending::OrderCount>("order_count"),
      field<&HourlySpending::TotalAmount>("total_amount"),
  };
};

template <>
struct Codec<PaymentPref> {
  static constexpr std::array fields{
      field<&PaymentPref::PaymentMethod>("支付方式"),
      field<&PaymentPref::OrderCount>("order_count"),
      field<&PaymentPref::TotalAmount>("total_amount"),
  };
};

template <>
struct Codec<AmountDist> {
  static constexpr std::array fields{
      field<&AmountDist::AmountRange>("amount_range"),
      field<&AmountDist::OrderCount>("order_count"),
  };
};

template <>
struct Codec<OrderStats> {
  static constexpr std::array fields{
      field<&OrderStats::Basic>("basic"),
      field<&OrderStats::ProductPreference>("product_preference"),
      field<&OrderStats::CategoryPreference>("category_preference"),
      field<&OrderStats::HourlySpending>("hourly_spending"),
      field<&OrderStats::PaymentPreference>("payment_preference"),
      field<&OrderStats::Trend>("trend"),
      field<&OrderStats::AmountDistribution>("amount_distribution"),
  };
};

template <>
struct Codec<UserTag> {
  static constexpr std::array fields{
      field<&UserTag::Name>("name"),
      field<&UserTag::Type>("type"),
      field<&UserTag::Icon>("icon"),
  };
};

template <>
struct Codec<Recommendation> {
  static constexpr std::array fields{
      field<&Recommendation::Type>("type"),
      field<&Recommendation::Title>("title"),
      field<&Recommendation::Content>("content"),
      field<&Recommendation::Icon>("icon"),
  };
};

template <>
struct Codec<ProfileData> {
  static constexpr std::array fields{
      field<&ProfileData::UserInfo>("user_info"),
      field<&ProfileData::UsageStats>("usage_stats"),
      field<&ProfileData::OrderStats>("order_stats"),
      field<&ProfileData::UserTags>("user_tags"),
      field<&ProfileData::Recommendations>("recommendations"),
      field<&ProfileData::AnalysisPeriod>("analysis_period"),
  };
};

template <>
struct Codec<ProfileResponse> {
  static constexpr std::array fields{
      field<&ProfileResponse::Success>("success"),
      field<&ProfileResponse::Data>("data"),
      field<&ProfileResponse::Message>("message"),
  };
};

template <>
struct Codec<LoginResponse> {
  static constexpr std::array fields{
      field<&LoginResponse::Success>("success"),
      field<&LoginResponse::UserType>("user_type"),
      field<&LoginResponse::ExpireTime>("expire_time"),
      field<&LoginResponse::Redirect>("redirect"),
      field<&LoginResponse::Message>("message"),
  };
};

template <Record R>
Result<R> decodeReply(std::string_view body) {
  // Depth-checked before the parse: the any-value fields copy and later write out whatever
  // they hold.
  const json document = TRY(ParseOutsideJson(body, AfterFirstValue::Refused));
  R out{};
  if (document.is_null()) return out;  // a reply of just null is an empty record
  if (auto s = decodeValue(document, out); !s) {
    const Mismatch& m = s.error();
    if (m.path.empty()) return std::unexpected(makeError(fmt::format("reply is {}, not {}", m.found, m.wanted)));
    return std::unexpected(makeError(fmt::format("value of \"{}\" is {}, not {}", m.path, m.found, m.wanted)));
  }
  return out;
}

}  // namespace

Result<LoginResponse> DecodeLoginResponse(std::string_view body) { return decodeReply<LoginResponse>(body); }

Result<ProfileResponse> DecodeProfileResponse(std::string_view body) { return decodeReply<ProfileResponse>(body); }

void WriteProfileData(JsonWriter& out, const ProfileData& data) { encodeValue(out, data); }
