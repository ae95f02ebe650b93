#include "setup/setup_payload.h"

#include <nlohmann/json.hpp>

#include "common/json_limits.h"
#include "common/text.h"
#include "config/deployment.h"
#include "config/yaml_fields.h"

namespace {

using nlohmann::json;

constexpr char kDecodeFailed[] = "JSON 解析失败: ";

// The decoder's own failures read like the setup page's other JSON errors.
Error cannotUnmarshal(const std::string& what, std::string_view into) {
  return makeError("json: cannot unmarshal " + what + " into " + std::string(into));
}

Result<> readText(const json& object, std::string_view key, std::string& field) {
  const json* v = FindMember(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(cannotUnmarshal(v->type_name(), "field " + std::string(key) + " of type string"));
  // The parser has checked the UTF-8; what is saved is the text as the file will hold it.
  field = AsSavedText(v->get<std::string>());
  return {};
}

Result<> readInt(const json& object, std::string_view key, int64_t& field) {
  const json* v = FindMember(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    field = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    field = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  const std::string what = v->is_number() ? "number " + v->dump() : v->type_name();
  return std::unexpected(cannotUnmarshal(what, "field " + std::string(key) + " of type int64"));
}

// The nested object under `key`, or null when it is absent or null.
Result<const json*> object(const json& parent, std::string_view key) {
  const json* v = FindMember(parent, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return std::unexpected(cannotUnmarshal(v->type_name(), "field " + std::string(key)));
  return v;
}

Result<setupPayload> decodeRoot(const json& root) {
  setupPayload p;
  if (root.is_null()) return p;
  if (!root.is_object()) return std::unexpected(cannotUnmarshal(root.type_name(), "setup payload"));
  if (const json* e = TRY(object(root, "external"))) {
    TRY(readText(*e, "host", p.External.Host));
    TRY(readInt(*e, "port", p.External.Port));
    TRY(readText(*e, "username", p.External.Username));
    TRY(readText(*e, "password", p.External.Password));
    TRY(readText(*e, "database", p.External.Database));
  }
  TRY(readText(root, "store_id", p.StoreID));
  if (const json* b = TRY(object(root, "backend"))) {
    TRY(readText(*b, "base_url", p.Backend.BaseURL));
    TRY(readText(*b, "username", p.Backend.Username));
    TRY(readText(*b, "password", p.Backend.Password));
  }
  TRY(readInt(root, "server_port", p.ServerPort));
  TRY(readInt(root, "check_interval", p.CheckInterval));
  return p;
}

}  // namespace

Result<setupPayload> decodeSetupPayload(std::string_view body) {
  const json root = TRY_WITH(ParseOutsideJson(body, AfterFirstValue::Ignored), kDecodeFailed);
  return TRY_WITH(decodeRoot(root), kDecodeFailed);
}

void setupPayload::normalize(const DeploymentSettings& deployment) {
  Backend.BaseURL = deployment.backendBaseURL;
  if (ServerPort <= 0) ServerPort = DefaultServerPort;
  if (CheckInterval <= 0) CheckInterval = DefaultCheckInterval;
  Backend.Username = TrimSpace(Backend.Username);
  StoreID = Backend.Username;
  ApplyExternalDefaults(&External, deployment);
}

Result<> setupPayload::validate(const DeploymentSettings& deployment) {
  normalize(deployment);
  if (Backend.Username.empty() || Backend.Password.empty()) return std::unexpected(makeError("请填写后台账号和密码"));
  return {};
}

std::shared_ptr<Config> setupPayload::toConfig(const Config* current, const DeploymentSettings& deployment) {
  normalize(deployment);
  auto cfg = std::make_shared<Config>(current ? *current : DefaultConfig(deployment));
  cfg->Database.External = External;
  cfg->StoreID = StoreID;
  cfg->Backend.BaseURL = Backend.BaseURL;
  cfg->Backend.Auth.Username = Backend.Username;
  cfg->Backend.Auth.Password = Backend.Password;
  cfg->Server.Port = ServerPort;
  cfg->Monitoring.CheckInterval = CheckInterval;
  cfg->Monitoring.AutoRefresh = true;
  ApplyBuiltinOurDatabase(*cfg, deployment);
  return cfg;
}
