#include "setup/setup_payload.h"

#include <array>
#include <type_traits>

#include "common/json_reader.h"
#include "common/text.h"
#include "config/deployment.h"
#include "config/saved_text.h"

namespace tidewell {

namespace {

// The reader is a plain function pointer, which lets the tables below be constexpr arrays of one
// element type.
template <class R>
struct PayloadField {
  std::string_view key;
  JsonStatus (*read)(const nlohmann::json& value, R& record);
};

// A field as the JSON reader reads it; a text is kept as the configuration file will hold it
// (the parser has already checked its UTF-8).
template <auto M>
constexpr PayloadField<RecordOf<M>> Posted(std::string_view key) {
  // Only texts need the extra conversion; numbers and nested records go to the reader directly. M
  // is a template argument, so the lambda captures nothing and converts to the function pointer
  // that PayloadField holds.
  if constexpr (std::is_same_v<FieldTypeOf<M>, std::string>) {
    return {key, [](const nlohmann::json& value, RecordOf<M>& record) -> JsonStatus {
              auto s = ReadJsonField<M>(value, record);
              if (s) record.*M = AsSavedText(record.*M);
              return s;
            }};
  } else {
    return {key, &ReadJsonField<M>};
  }
}

// The setup page sends each member once; of other spellings only the one FindMember picks is
// read, as the page's form has always been read.
struct PostedRecord {
  static constexpr MemberRule member_rule = MemberRule::kChosenMemberRead;
};

}  // namespace

// This table and the one for Backend stand before SetupPayload's, whose external and backend
// members are read through them: a specialisation has to be declared before its first use.
template <>
struct JsonFields<DatabaseConfig> : PostedRecord {
  static constexpr std::array fields{Posted<&DatabaseConfig::host>("host"), Posted<&DatabaseConfig::port>("port"),
                                     Posted<&DatabaseConfig::username>("username"),
                                     Posted<&DatabaseConfig::password>("password"),
                                     Posted<&DatabaseConfig::database>("database")};
};

template <>
struct JsonFields<SetupPayload::Backend> : PostedRecord {
  static constexpr std::array fields{Posted<&SetupPayload::Backend::base_url>("base_url"),
                                     Posted<&SetupPayload::Backend::username>("username"),
                                     Posted<&SetupPayload::Backend::password>("password")};
};

// Members in the order their failures are told.
template <>
struct JsonFields<SetupPayload> : PostedRecord {
  static constexpr std::array fields{
      Posted<&SetupPayload::external>("external"), Posted<&SetupPayload::store_id>("store_id"),
      Posted<&SetupPayload::backend>("backend"), Posted<&SetupPayload::server_port>("server_port"),
      Posted<&SetupPayload::check_interval>("check_interval")};
};

namespace {

constexpr char kDecodeFailed[] = "JSON 解析失败: ";

std::string_view KindWords(JsonKind kind) {
  switch (kind) {
    case JsonKind::kInteger: return "整数";
    case JsonKind::kString: return "文本";
    case JsonKind::kBoolean: return "true 或 false";
    case JsonKind::kArray: return "JSON 数组";
    case JsonKind::kObject: break;
  }
  return "JSON 对象";
}

// What was sent, as the reader names its type ("number", "array", …), with a number's text.
std::string FoundWords(const JsonMismatch& m) {
  static constexpr std::pair<std::string_view, std::string_view> kTypeWords[] = {
      {"number", "数字"},     {"string", "文本"},      {"boolean", "布尔值"},
      {"array", "JSON 数组"}, {"object", "JSON 对象"}, {"null", "null"}};
  std::string found = m.type;
  for (const auto& [type, words] : kTypeWords)
    if (m.type == type) found = std::string(words);
  return m.number.empty() ? found : found + " " + m.number;
}

// A member of the wrong kind, said with the payload's own key and what was sent in its place:
// "字段 server_port 应为整数，收到的是文本".
std::string MismatchText(const JsonMismatch& m) {
  const std::string wanted(KindWords(m.field.empty() ? JsonKind::kObject : m.wanted));
  const std::string found = FoundWords(m);
  auto spaced = [](const std::string& words) {
    return static_cast<unsigned char>(words.front()) < 0x80 ? " " + words : words;
  };
  const std::string subject = m.field.empty() ? "请求内容" : "字段 " + m.field + " ";
  return subject + "应为" + spaced(wanted) + "，收到的是" + spaced(found);
}

}  // namespace

Result<SetupPayload> DecodeSetupPayload(std::string_view body) {
  // Text after the first value does not fail the decoding. A member that was not sent keeps its
  // initial value, so a missing server_port arrives as 0 and gets its default in Normalize.
  return TRY_WITH(ReadJsonDocument<SetupPayload>(body, AfterFirstValue::kIgnored, MismatchText), kDecodeFailed);
}

void SetupPayload::Normalize(const DeploymentSettings& deployment) {
  backend.base_url = deployment.backend_base_url;
  // Zero and negative numbers count as not given: 0 and -1 both become the default, while 8080
  // stays. The interval follows the same rule.
  if (server_port <= 0) server_port = kDefaultServerPort;
  if (check_interval <= 0) check_interval = kDefaultCheckInterval;
  // Trimmed before it is copied, so " shop1 " gives "shop1" as both the account and the store_id.
  // The password is kept as typed.
  backend.username = TrimSpace(backend.username);
  store_id = backend.username;
  ApplyExternalDefaults(&external, deployment);
}

Result<> SetupPayload::Validate(const DeploymentSettings& deployment) {
  Normalize(deployment);
  if (backend.username.empty() || backend.password.empty())
    return std::unexpected(MakeError("请填写后台账号和密码", ErrorKind::kInvalidInput));
  return {};
}

std::shared_ptr<Config> SetupPayload::ToConfig(const Config* current, const DeploymentSettings& deployment) {
  Normalize(deployment);
  auto cfg = std::make_shared<Config>(current ? *current : DefaultConfig(deployment));
  cfg->database.external = external;
  cfg->store_id = store_id;
  cfg->backend.base_url = backend.base_url;
  cfg->backend.auth.username = backend.username;
  cfg->backend.auth.password = backend.password;
  cfg->server.port = server_port;
  cfg->monitoring.check_interval = check_interval;
  cfg->monitoring.auto_refresh = true;
  ApplyBuiltinMemberDatabase(*cfg, deployment);
  return cfg;
}

}  // namespace tidewell
