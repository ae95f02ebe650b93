#include "sources/reply_codec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/text.h"

namespace tidewell {

// Each record has one table of fields (its JSON key and how to read, write and, for a trend
// entry, leave out the value); the generic reader of common/json_reader.h and the writer here
// walk the tables, so the rules hold for every field alike.

using json = nlohmann::json;

// A field that takes any value: never of the wrong kind.
JsonStatus ReadJsonValue(const json& v, AnyValue& out) {
  // Every number is held as a double, so whole numbers beyond 2^53 lose exactness:
  // 9007199254740993 is kept as 9007199254740992.
  if (v.is_number()) {
    out = AnyValue(v.get<double>());
  } else if (v.is_string()) {
    out = AnyValue(v.get<std::string>());
  } else if (v.is_boolean()) {
    out = AnyValue(v.get<bool>());
  } else {
    // What remains, such as an object or array, is copied whole into a shared read-only value, so
    // the record can outlive the parsed document.
    out = AnyValue(std::make_shared<const json>(v));
  }
  return {};
}

namespace {

// One table line for record R. The members are plain function pointers, not std::function, so that
// whole tables can be built at compile time; the lambdas put into them must therefore capture
// nothing.
template <class R>
struct Field {
  std::string_view key;
  JsonStatus (*read)(const json& value, R& record);
  void (*encode)(JsonWriter& out, const R& record);
  bool (*omit)(const R& record);  // null: always written
};

// ---- writing ----

void EncodeValue(JsonWriter& w, int64_t v) { w.Integer(v); }
void EncodeValue(JsonWriter& w, const std::string& v) { w.String(v); }
// Needed beside the integer overload: without it a bool would convert to int64_t and be written as
// a number.
void EncodeValue(JsonWriter& w, bool v) { w.Boolean(v); }
// Each accessor gives a null pointer unless the value holds that type, so the first match decides
// the form. A value that holds none of the four is written as null, which keeps its key in the
// output.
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

// Writes a record by walking its table from front to back. The encode function of a field that is
// itself a record or a list comes back to one of the EncodeValue overloads, so a single call
// writes the whole tree.
template <JsonRecord R>
void EncodeValue(JsonWriter& w, const R& record) {
  w.BeginObject();
  for (const auto& f : JsonFields<R>::fields) {
    // Tested before the key goes out, because a key once written must be followed by a value.
    if (f.omit && f.omit(record)) continue;
    w.Key(f.key);
    f.encode(w, record);
  }
  w.EndObject();
}

// Keeps an absent list apart from an empty one: the first is written as null, the second as [].
template <JsonRecord T>
void EncodeValue(JsonWriter& w, const OptionalList<T>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& item : *list) EncodeValue(w, item);
  w.EndArray();
}

// These overloads decide which member types FieldOmittedWhenEmpty can serve. Zero counts as empty,
// so a real total of 0 is left out just like one that was never filled.
bool IsEmptyValue(int64_t v) { return v == 0; }
bool IsEmptyValue(const std::string& v) { return v.empty(); }
bool IsEmptyValue(const AnyValue& v) { return v.Empty(); }

// ---- building the tables ----

// A field written every time. Null in the reply leaves it empty, like an absent key.
template <auto M>
constexpr Field<RecordOf<M>> KeyedField(std::string_view key) {
  using R = RecordOf<M>;
  // The initializers follow the member order of Field. M is a template argument and not a captured
  // variable, which is what lets the lambda convert to a plain function pointer; every member gets
  // its own instantiation.
  return Field<R>{key, &ReadJsonField<M>, [](JsonWriter& w, const R& r) { EncodeValue(w, r.*M); }, nullptr};
}

// A field left out of the output while it holds its empty value (0, "", no value).
template <auto M>
constexpr Field<RecordOf<M>> FieldOmittedWhenEmpty(std::string_view key) {
  // Starts from the plain field and replaces just the omit test. Reading is unchanged: a 0 in the
  // reply is accepted and stored, and disappears only when the record is written.
  auto f = KeyedField<M>(key);
  f.omit = [](const RecordOf<M>& r) { return IsEmptyValue(r.*M); };
  return f;
}

}  // namespace

// The tables, leaves first. Key order is output order.

template <>
struct JsonFields<UserInfo> {
  // The array's length is deduced from the list, so adding a field means adding one line. A key
  // need not resemble its member: balance is read from and written to "余额". Changing a key here
  // changes both directions at once.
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

// Keys such as total_sessions and avg_duration appear in several records, but each table binds
// them to its own record's members, so an edit here leaves the others alone.
template <>
struct JsonFields<BasicStats> {
  static constexpr std::array fields{
      KeyedField<&BasicStats::total_sessions>("total_sessions"),
      KeyedField<&BasicStats::active_days>("active_days"),
      KeyedField<&BasicStats::total_duration>("total_duration"),
      KeyedField<&BasicStats::avg_duration>("avg_duration"),
  };
};

template <>
struct JsonFields<HourlyStats> {
  static constexpr std::array fields{
      KeyedField<&HourlyStats::hour>("hour"),
      KeyedField<&HourlyStats::sessions>("sessions"),
      KeyedField<&HourlyStats::duration>("duration"),
  };
};

template <>
struct JsonFields<WeekdayStats> {
  static constexpr std::array fields{
      KeyedField<&WeekdayStats::weekday>("weekday"),
      KeyedField<&WeekdayStats::sessions>("sessions"),
      KeyedField<&WeekdayStats::avg_duration>("avg_duration"),
  };
};

// The member duration goes by the key "total_duration" here, whereas HourlyStats uses the key
// "duration" for its member of that name. The key must match the reply, not the member.
template <>
struct JsonFields<AreaPref> {
  static constexpr std::array fields{
      KeyedField<&AreaPref::area>("区域分组"),
      KeyedField<&AreaPref::sessions>("sessions"),
      KeyedField<&AreaPref::duration>("total_duration"),
      KeyedField<&AreaPref::avg_duration>("avg_duration"),
  };
};

template <>
struct JsonFields<MachinePref> {
  static constexpr std::array fields{
      KeyedField<&MachinePref::machine_number>("客户机号"),
      KeyedField<&MachinePref::sessions>("sessions"),
      KeyedField<&MachinePref::total_duration>("total_duration"),
  };
};

// As with AreaPref, duration is bound to "total_duration".
template <>
struct JsonFields<GamePref> {
  static constexpr std::array fields{
      KeyedField<&GamePref::game>("游戏标识"),
      KeyedField<&GamePref::play_count>("play_count"),
      KeyedField<&GamePref::duration>("total_duration"),
  };
};

template <>
struct JsonFields<DurationDist> {
  static constexpr std::array fields{
      KeyedField<&DurationDist::duration_range>("duration_range"),
      KeyedField<&DurationDist::sessions>("sessions"),
  };
};

// One record serves both trends; each leaves out the pair it does not fill.
template <>
struct JsonFields<TrendData> {
  // An entry with a date, 3 sessions and a duration of 120 is written with those three keys and no
  // order keys. The test looks at the values and not at which trend the entry belongs to, so a
  // usage entry with 0 sessions loses that key too. The date is written even when empty.
  static constexpr std::array fields{
      KeyedField<&TrendData::date>("date"),
      FieldOmittedWhenEmpty<&TrendData::sessions>("sessions"),
      FieldOmittedWhenEmpty<&TrendData::total_duration>("total_duration"),
      FieldOmittedWhenEmpty<&TrendData::order_count>("order_count"),
      FieldOmittedWhenEmpty<&TrendData::total_amount>("total_amount"),
  };
};

// Has to stand below the tables of the records it nests: its fields take the address of functions
// that use those tables, and C++ requires an explicit specialization to be declared before its
// first use. Put the table of a new nested record above this one.
template <>
struct JsonFields<UsageStats> {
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
struct JsonFields<BasicOrderStats> {
  static constexpr std::array fields{
      KeyedField<&BasicOrderStats::total_orders>("total_orders"),
      KeyedField<&BasicOrderStats::active_days>("active_days"),
      KeyedField<&BasicOrderStats::total_amount>("total_amount"),
      KeyedField<&BasicOrderStats::avg_amount>("avg_amount"),
      KeyedField<&BasicOrderStats::max_amount>("max_amount"),
      KeyedField<&BasicOrderStats::min_amount>("min_amount"),
  };
};

// Quantity comes before the order count here, while CategoryPref has them the other way round. The
// order shows in the output, so keep each as it is.
template <>
struct JsonFields<ProductPref> {
  static constexpr std::array fields{
      KeyedField<&ProductPref::product_name>("商品名称"),
      KeyedField<&ProductPref::total_quantity>("total_quantity"),
      KeyedField<&ProductPref::order_count>("order_count"),
      KeyedField<&ProductPref::total_spent>("total_spent"),
  };
};

template <>
struct JsonFields<CategoryPref> {
  static constexpr std::array fields{
      KeyedField<&CategoryPref::category>("分类"),
      KeyedField<&CategoryPref::order_count>("order_count"),
      KeyedField<&CategoryPref::total_quantity>("total_quantity"),
      KeyedField<&CategoryPref::total_spent>("total_spent"),
  };
};

template <>
struct JsonFields<HourlySpending> {
  static constexpr std::array fields{
      KeyedField<&HourlySpending::hour>("hour"),
      KeyedField<&HourlySpending::order_count>("order_count"),
      KeyedField<&HourlySpending::total_amount>("total_amount"),
  };
};

template <>
struct JsonFields<PaymentPref> {
  static constexpr std::array fields{
      KeyedField<&PaymentPref::payment_method>("支付方式"),
      KeyedField<&PaymentPref::order_count>("order_count"),
      KeyedField<&PaymentPref::total_amount>("total_amount"),
  };
};

template <>
struct JsonFields<AmountDist> {
  static constexpr std::array fields{
      KeyedField<&AmountDist::amount_range>("amount_range"),
      KeyedField<&AmountDist::order_count>("order_count"),
  };
};

// The trend here uses the same TrendData table as UsageStats, with the order pair filled instead
// of the session pair. In the output it stands before amount_distribution.
template <>
struct JsonFields<OrderStats> {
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
struct JsonFields<UserTag> {
  static constexpr std::array fields{
      KeyedField<&UserTag::name>("name"),
      KeyedField<&UserTag::type>("type"),
      KeyedField<&UserTag::icon>("icon"),
  };
};

template <>
struct JsonFields<Recommendation> {
  static constexpr std::array fields{
      KeyedField<&Recommendation::type>("type"),
      KeyedField<&Recommendation::title>("title"),
      KeyedField<&Recommendation::content>("content"),
      KeyedField<&Recommendation::icon>("icon"),
  };
};

// The root of what WriteProfileData writes; all other tables except the two reply envelopes are
// reached from here.
template <>
struct JsonFields<ProfileData> {
  static constexpr std::array fields{
      KeyedField<&ProfileData::user_info>("user_info"),
      KeyedField<&ProfileData::usage_stats>("usage_stats"),
      KeyedField<&ProfileData::order_stats>("order_stats"),
      KeyedField<&ProfileData::user_tags>("user_tags"),
      KeyedField<&ProfileData::recommendations>("recommendations"),
      KeyedField<&ProfileData::analysis_period>("analysis_period"),
  };
};

// The envelope around the profile. All three keys are read in one pass, so a value of the wrong
// kind deep inside data fails the reply before the caller gets to look at success or message.
template <>
struct JsonFields<ProfileResponse> {
  static constexpr std::array fields{
      KeyedField<&ProfileResponse::success>("success"),
      KeyedField<&ProfileResponse::data>("data"),
      KeyedField<&ProfileResponse::message>("message"),
  };
};

template <>
struct JsonFields<LoginResponse> {
  static constexpr std::array fields{
      KeyedField<&LoginResponse::success>("success"),         KeyedField<&LoginResponse::user_type>("user_type"),
      KeyedField<&LoginResponse::expire_time>("expire_time"), KeyedField<&LoginResponse::redirect>("redirect"),
      KeyedField<&LoginResponse::message>("message"),
  };
};

namespace {

// The switch has no default, so a compiler with enum warnings can point out a kind added later.
// The empty text after it serves a value outside the enumerators.
const char* WantedText(JsonKind kind) {
  switch (kind) {
    case JsonKind::kInteger: return "an integer";
    case JsonKind::kString: return "a string";
    case JsonKind::kBoolean: return "a boolean";
    case JsonKind::kObject: return "an object";
    case JsonKind::kArray: return "an array";
  }
  return "";
}

// `found` is the value's type, with a number's text in the message and without it in the log.
std::string MismatchText(const JsonMismatch& m, const std::string& found) {
  if (m.path.empty()) return fmt::format("reply is {}, not {}", found, WantedText(m.wanted));
  return fmt::format("value of \"{}\" is {}, not {}", m.path, found, WantedText(m.wanted));
}

// Reads the reply again as the parse did, up to its first error, to say where that is without
// the text the parser's message quotes there. Builds nothing.
class SyntaxErrorFinder : public JsonPass {
 public:
  // The parser's message with the text it quotes (its last token, in quotes) left out; empty
  // when the reply reads without a syntax error.
  const std::string& Where() const { return where_; }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& e) override {
    // The message quotes the token it stopped in ("last read: '…'", "number overflow parsing
    // '…'"): a string there is as much of the reply as it had read of it.
    constexpr std::string_view kLeftOut = "'…'";
    where_ = e.what();
    const std::string quoted = "'" + last_token + "'";
    for (size_t at = where_.find(quoted); at != std::string::npos; at = where_.find(quoted, at + kLeftOut.size()))
      where_.replace(at, quoted.size(), kLeftOut);
    return false;
  }

 private:
  std::string where_;
};

// The failure's text for the log: the value's type without its text, or the parser's message
// without what it quotes. Our own texts (the nesting limit) say nothing of the reply.
std::optional<std::string> LoggedDecodeFailure(std::string_view body, const Error& failure,
                                               const std::optional<std::string>& mismatch) {
  if (mismatch) return mismatch;
  if (failure.kind == ErrorKind::kTooLarge) return std::nullopt;
  SyntaxErrorFinder finder;
  json::sax_parse(body.begin(), body.end(), &finder);
  if (finder.Where().empty()) return "reply is not JSON";
  return ExcerptForMessage(finder.Where());
}

// Depth-checked before the parse: the any-value fields copy and later write out whatever they
// hold.
template <JsonRecord R>
Result<R> DecodeReply(std::string_view body) {
  std::optional<std::string> mismatch;
  Result<R> decoded = ReadJsonDocument<R>(body, AfterFirstValue::kRefused, [&mismatch](const JsonMismatch& m) {
    mismatch = MismatchText(m, m.type);
    return MismatchText(m, m.Found());
  });
  if (!decoded) decoded.error().log_text = LoggedDecodeFailure(body, decoded.error(), mismatch);
  return decoded;
}

}  // namespace

Result<LoginResponse> DecodeLoginResponse(std::string_view body) { return DecodeReply<LoginResponse>(body); }

Result<ProfileResponse> DecodeProfileResponse(std::string_view body) { return DecodeReply<ProfileResponse>(body); }

// Writes the data object alone, without success or message, at the writer's current position. The
// caller can thus place it under a key of its own.
void WriteProfileData(JsonWriter& out, const ProfileData& data) { EncodeValue(out, data); }

std::string ReplyForLog(std::string_view body) { return fmt::format("共 {} 字节（内容不记入日志）", body.size()); }

std::string ReplyForLog(int status, std::string_view body) {
  return fmt::format("状态码 {}, {}", status, ReplyForLog(body));
}

ErrorKind KindOfStatus(int status, ErrorKind otherwise) {
  return status >= 500 && status < 600 ? ErrorKind::kUnavailable : otherwise;
}

Error UndecodedReplyError(const char* fixed, const Error& decode_error, int status, std::string_view body,
                          ErrorKind kind) {
  constexpr char kRawReply[] = ", 原始响应: ";
  return WrapQuotingError(fixed, decode_error.Message() + kRawReply + ExcerptForMessage(body),
                          decode_error.LogText() + kRawReply + ReplyForLog(status, body), kind);
}

}  // namespace tidewell
