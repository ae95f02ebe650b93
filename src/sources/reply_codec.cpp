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

std::string Describe(const json& v) {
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

Status Mismatched(const json& v, const char* wanted) { return std::unexpected(Mismatch{{}, Describe(v), wanted}); }

// Puts the enclosing key or index in front of a failure's path as the failure travels up.
void PrefixPath(Mismatch& m, std::string_view segment) {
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

Status DecodeValue(const json& v, int64_t& out) {
  // Whole numbers only: 12.0 and 1e3 are floats to the parser and fail here; above the int64
  // range the parser gives an unsigned or a float, which fail too.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Mismatched(v, "an integer");
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  return Mismatched(v, "an integer");
}

Status DecodeValue(const json& v, std::string& out) {
  if (!v.is_string()) return Mismatched(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Status DecodeValue(const json& v, bool& out) {
  if (!v.is_boolean()) return Mismatched(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status DecodeValue(const json& v, AnyValue& out) {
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
Status DecodeRecord(const json& object, R& out);

template <Record R>
Status DecodeValue(const json& v, R& out) {
  if (!v.is_object()) return Mismatched(v, "an object");
  return DecodeRecord(v, out);
}

template <Record T>
Status DecodeValue(const json& v, OptionalList<T>& out) {
  if (!v.is_array()) return Mismatched(v, "an array");
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_null()) continue;  // a null entry is an empty record
    if (auto s = DecodeValue(v[i], items[i]); !s) {
      PrefixPath(s.error(), fmt::format("[{}]", i));
      return s;
    }
  }
  out = std::move(items);
  return {};
}

template <Record R>
Status DecodeRecord(const json& object, R& out) {
  constexpr auto& kFields = Codec<R>::fields;
  std::array<bool, kFields.size()> filled_by_exact_key{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    size_t index = kFields.size();
    bool exact = false;
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].key == key) {
        index = i;
        exact = true;
        break;
      }
    }
    if (!exact) {
      for (size_t i = 0; i < kFields.size(); ++i) {
        if (EqualsIgnoringAsciiCase(kFields[i].key, key)) {
          index = i;
          break;
        }
      }
    }
    if (index == kFields.size()) continue;  // a key the record does not name
    Status s;
    if (!exact && filled_by_exact_key[index]) {
      // The exact key wins; this value must still be of the right kind.
      R scratch{};
      s = kFields[index].decode(*it, scratch);
    } else {
      s = kFields[index].decode(*it, out);
      filled_by_exact_key[index] = filled_by_exact_key[index] || exact;
    }
    if (!s) {
      PrefixPath(s.error(), key);
      return s;
    }
  }
  return {};
}

// ---- writing ----

void EncodeValue(JsonWriter& w, int64_t v) { w.Integer(v); }
void EncodeValue(JsonWriter& w, const std::string& v) { w.String(v); }
void EncodeValue(JsonWriter& w, bool v) { w.Boolean(v); }
void EncodeValue(JsonWriter& w, const AnyValue& v) {
  if (const double* d = v.Number()) {
    w.Number(*d);
  } else if (const std::string* t = v.Text()) {
    w.String(*t);
  } else if (const bool* b = v.Boolean()) {
    w.Boolean(*b);
  } else if (const json* c = v.AsComposite()) {
    w.Any(*c);
  } else {
    w.Null();
  }
}

template <Record R>
void EncodeValue(JsonWriter& w, const R& record) {
  w.BeginObject();
  for (const auto& f : Codec<R>::fields) {
    if (f.omit && f.omit(record)) continue;
    w.Key(f.key);
    f.encode(w, record);
  }
  w.EndObject();
}

template <Record T>
void EncodeValue(JsonWriter& w, const OptionalList<T>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& item : *list) EncodeValue(w, item);
  w.EndArray();
}

bool IsEmptyValue(int64_t v) { return v == 0; }
bool IsEmptyValue(const std::string& v) { return v.empty(); }
bool IsEmptyValue(const AnyValue& v) { return v.Empty(); }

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
constexpr Field<RecordOf<M>> KeyedField(std::string_view key) {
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
        if (auto s = DecodeValue(v, fresh); !s) return s;
        r.*M = std::move(fresh);
        return {};
      },
      [](JsonWriter& w, const R& r) { EncodeValue(w, r.*M); },
      nullptr,
  };
}

// A field left out of the output while it holds its empty value (0, "", no value).
template <auto M>
constexpr Field<RecordOf<M>> FieldOmittedWhenEmpty(std::string_view key) {
  auto f = KeyedField<M>(key);
  f.omit = [](const RecordOf<M>& r) { return IsEmptyValue(r.*M); };
  return f;
}

// The tables, leaves first. Key order is output order.

template <>
struct Codec<UserInfo> {
  static constexpr std::array fields{
      KeyedField<&UserInfo::id>("id"),
      KeyedField<&UserInfo::username>("username"),
      KeyedField<&UserInfo::phone>("phone"),
      KeyedField<&UserInfo::balance>("余额"),
      KeyedField<&UserInfo::integral>("integral"),
      KeyedField<&UserInfo::consumption>("Consumption"),
      KeyedField<&UserInfo::times>("times"),
      KeyedField<&UserInfo::member_days>("member_days"),
      KeyedField<&UserInfo::level_name>("level_name"),
      KeyedField<&UserInfo::level_discount>("level_discount"),
      KeyedField<&UserInfo::tags>("tags"),
  };
};

template <>
struct Codec<BasicStats> {
  static constexpr std::array fields{
      KeyedField<&BasicStats::total_sessions>("total_sessions"),
      KeyedField<&BasicStats::active_days>("active_days"),
      KeyedField<&BasicStats::total_duration>("total_duration"),
      KeyedField<&BasicStats::avg_duration>("avg_duration"),
  };
};

template <>
struct Codec<HourlyStats> {
  static constexpr std::array fields{
      KeyedField<&HourlyStats::hour>("hour"),
      KeyedField<&HourlyStats::sessions>("sessions"),
      KeyedField<&HourlyStats::duration>("duration"),
  };
};

template <>
struct Codec<WeekdayStats> {
  static constexpr std::array fields{
      KeyedField<&WeekdayStats::weekday>("weekday"),
      KeyedField<&WeekdayStats::sessions>("sessions"),
      KeyedField<&WeekdayStats::avg_duration>("avg_duration"),
  };
};

template <>
struct Codec<AreaPref> {
  static constexpr std::array fields{
      KeyedField<&AreaPref::area>("区域分组"),
      KeyedField<&AreaPref::sessions>("sessions"),
      KeyedField<&AreaPref::duration>("total_duration"),
      KeyedField<&AreaPref::avg_duration>("avg_duration"),
  };
};

template <>
struct Codec<MachinePref> {
  static constexpr std::array fields{
      KeyedField<&MachinePref::machine_number>("客户机号"),
      KeyedField<&MachinePref::sessions>("sessions"),
      KeyedField<&MachinePref::total_duration>("total_duration"),
  };
};

template <>
struct Codec<GamePref> {
  static constexpr std::array fields{
      KeyedField<&GamePref::game>("游戏标识"),
      KeyedField<&GamePref::play_count>("play_count"),
      KeyedField<&GamePref::duration>("total_duration"),
  };
};

template <>
struct Codec<DurationDist> {
  static constexpr std::array fields{
      KeyedField<&DurationDist::duration_range>("duration_range"),
      KeyedField<&DurationDist::sessions>("sessions"),
  };
};

// One record serves both trends; each leaves out the pair it does not fill.
template <>
struct Codec<TrendData> {
  static constexpr std::array fields{
      KeyedField<&TrendData::date>("date"),
      FieldOmittedWhenEmpty<&TrendData::sessions>("sessions"),
      FieldOmittedWhenEmpty<&TrendData::total_duration>("total_duration"),
      FieldOmittedWhenEmpty<&TrendData::order_count>("order_count"),
      FieldOmittedWhenEmpty<&TrendData::total_amount>("total_amount"),
  };
};

template <>
struct Codec<UsageStats> {
  static constexpr std::array fields{
      KeyedField<&UsageStats::basic>("basic"),
      KeyedField<&UsageStats::favorite_hour>("favorite_hour"),
      KeyedField<&UsageStats::hourly>("hourly"),
      KeyedField<&UsageStats::weekday>("weekday"),
      KeyedField<&UsageStats::area_preference>("area_preference"),
      KeyedField<&UsageStats::machine_preference>("machine_preference"),
      KeyedField<&UsageStats::game_preference>("game_preference"),
      KeyedField<&UsageStats::duration_distribution>("duration_distribution"),
      KeyedField<&UsageStats::trend>("trend"),
  };
};

template <>
struct Codec<BasicOrderStats> {
  static constexpr std::array fields{
      KeyedField<&BasicOrderStats::total_orders>("total_orders"),
      KeyedField<&BasicOrderStats::active_days>("active_days"),
      KeyedField<&BasicOrderStats::total_amount>("total_amount"),
      KeyedField<&BasicOrderStats::avg_amount>("avg_amount"),
      KeyedField<&BasicOrderStats::max_amount>("max_amount"),
      KeyedField<&BasicOrderStats::min_amount>("min_amount"),
  };
};

template <>
struct Codec<ProductPref> {
  static constexpr std::array fields{
      KeyedField<&ProductPref::product_name>("商品名称"),
      KeyedField<&ProductPref::total_quantity>("total_quantity"),
      KeyedField<&ProductPref::order_count>("order_count"),
      KeyedField<&ProductPref::total_spent>("total_spent"),
  };
};

template <>
struct Codec<CategoryPref> {
  static constexpr std::array fields{
      KeyedField<&CategoryPref::category>("分类"),
      KeyedField<&CategoryPref::order_count>("order_count"),
      KeyedField<&CategoryPref::total_quantity>("total_quantity"),
      KeyedField<&CategoryPref::total_spent>("total_spent"),
  };
};

template <>
struct Codec<HourlySpending> {
  static constexpr std::array fields{
      KeyedField<&HourlySpending::hour>("hour"),
      KeyedField<&HourlySpending::order_count>("order_count"),
      KeyedField<&HourlySpending::total_amount>("total_amount"),
  };
};

template <>
struct Codec<PaymentPref> {
  static constexpr std::array fields{
      KeyedField<&PaymentPref::payment_method>("支付方式"),
      KeyedField<&PaymentPref::order_count>("order_count"),
      KeyedField<&PaymentPref::total_amount>("total_amount"),
  };
};

template <>
struct Codec<AmountDist> {
  static constexpr std::array fields{
      KeyedField<&AmountDist::amount_range>("amount_range"),
      KeyedField<&AmountDist::order_count>("order_count"),
  };
};

template <>
struct Codec<OrderStats> {
  static constexpr std::array fields{
      KeyedField<&OrderStats::basic>("basic"),
      KeyedField<&OrderStats::product_preference>("product_preference"),
      KeyedField<&OrderStats::category_preference>("category_preference"),
      KeyedField<&OrderStats::hourly_spending>("hourly_spending"),
      KeyedField<&OrderStats::payment_preference>("payment_preference"),
      KeyedField<&OrderStats::trend>("trend"),
      KeyedField<&OrderStats::amount_distribution>("amount_distribution"),
  };
};

template <>
struct Codec<UserTag> {
  static constexpr std::array fields{
      KeyedField<&UserTag::name>("name"),
      KeyedField<&UserTag::type>("type"),
      KeyedField<&UserTag::icon>("icon"),
  };
};

template <>
struct Codec<Recommendation> {
  static constexpr std::array fields{
      KeyedField<&Recommendation::type>("type"),
      KeyedField<&Recommendation::title>("title"),
      KeyedField<&Recommendation::content>("content"),
      KeyedField<&Recommendation::icon>("icon"),
  };
};

template <>
struct Codec<ProfileData> {
  static constexpr std::array fields{
      KeyedField<&ProfileData::user_info>("user_info"),
      KeyedField<&ProfileData::usage_stats>("usage_stats"),
      KeyedField<&ProfileData::order_stats>("order_stats"),
      KeyedField<&ProfileData::user_tags>("user_tags"),
      KeyedField<&ProfileData::recommendations>("recommendations"),
      KeyedField<&ProfileData::analysis_period>("analysis_period"),
  };
};

template <>
struct Codec<ProfileResponse> {
  static constexpr std::array fields{
      KeyedField<&ProfileResponse::success>("success"),
      KeyedField<&ProfileResponse::data>("data"),
      KeyedField<&ProfileResponse::message>("message"),
  };
};

template <>
struct Codec<LoginResponse> {
  static constexpr std::array fields{
      KeyedField<&LoginResponse::success>("success"),
      KeyedField<&LoginResponse::user_type>("user_type"),
      KeyedField<&LoginResponse::expire_time>("expire_time"),
      KeyedField<&LoginResponse::redirect>("redirect"),
      KeyedField<&LoginResponse::message>("message"),
  };
};

template <Record R>
Result<R> DecodeReply(std::string_view body) {
  // Depth-checked before the parse: the any-value fields copy and later write out whatever
  // they hold.
  const json document = TRY(ParseOutsideJson(body, AfterFirstValue::kRefused));
  R out{};
  if (document.is_null()) return out;  // a reply of just null is an empty record
  if (auto s = DecodeValue(document, out); !s) {
    const Mismatch& m = s.error();
    if (m.path.empty()) return std::unexpected(MakeError(fmt::format("reply is {}, not {}", m.found, m.wanted), ErrorKind::kInvalidInput));
    return std::unexpected(MakeError(fmt::format("value of \"{}\" is {}, not {}", m.path, m.found, m.wanted), ErrorKind::kInvalidInput));
  }
  return out;
}

}  // namespace

Result<LoginResponse> DecodeLoginResponse(std::string_view body) { return DecodeReply<LoginResponse>(body); }

Result<ProfileResponse> DecodeProfileResponse(std::string_view body) { return DecodeReply<ProfileResponse>(body); }

void WriteProfileData(JsonWriter& out, const ProfileData& data) { EncodeValue(out, data); }
