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
Error CannotUnmarshal(const std::string& what, std::string_view into) {
  return MakeError("json: cannot unmarshal " + what + " into " + std::string(into), ErrorKind::kInvalidInput);
}

Result<> ReadText(const json& object, std::string_view key, std::string& field) {
  const json* v = FindMember(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(CannotUnmarshal(v->type_name(), "field " + std::string(key) + " of type string"));
  // The parser has checked the UTF-8; what is saved is the text as the file will hold it.
  field = AsSavedText(v->get<std::string>());
  return {};
}

Result<> ReadInt(const json& object, std::string_view key, int64_t& field) {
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
  return std::unexpected(CannotUnmarshal(what, "field " + std::string(key) + " of type int64"));
}

// The nested object under `key`, or null when it is absent or null.
Result<const json*> Object(const json& parent, std::string_view key) {
  const json* v = FindMember(parent, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) return std::unexpected(CannotUnmarshal(v->type_name(), "field " + std::string(key)));
  return v;
}

Result<SetupPayload> DecodeRoot(const json& root) {
  SetupPayload p;
  if (root.is_null()) return p;
  if (!root.is_object()) return std::unexpected(CannotUnmarshal(root.type_name(), "setup payload"));
  if (const json* e = TRY(Object(root, "external"))) {
    TRY(ReadText(*e, "host", p.external.host));
    TRY(ReadInt(*e, "port", p.external.port));
    TRY(ReadText(*e, "username", p.external.username));
    TRY(ReadText(*e, "password", p.external.password));
    TRY(ReadText(*e, "database", p.external.database));
  }
  TRY(ReadText(root, "store_id", p.store_id));
  if (const json* b = TRY(Object(root, "backend"))) {
    TRY(ReadText(*b, "base_url", p.backend.base_url));
    TRY(ReadText(*b, "username", p.backend.username));
    TRY(ReadText(*b, "password", p.backend.password));
  }
  TRY(ReadInt(root, "server_port", p.server_port));
  TRY(ReadInt(root, "check_interval", p.check_interval));
  return p;
}

}  // namespace

Result<SetupPayload> DecodeSetupPayload(std::string_view body) {
  const json root = TRY_WITH(ParseOutsideJson(body, AfterFirstValue::kIgnored), kDecodeFailed);
  return TRY_WITH(DecodeRoot(root), kDecodeFailed);
}

void SetupPayload::Normalize(const DeploymentSettings& deployment) {
  backend.base_url = deployment.backend_base_url;
  if (server_port <= 0) server_port = kDefaultServerPort;
  if (check_interval <= 0) check_interval = kDefaultCheckInterval;
  backend.username = TrimSpace(backend.username);
  store_id = backend.username;
  ApplyExternalDefaults(&external, deployment);
}

Result<> SetupPayload::Validate(const DeploymentSettings& deployment) {
  Normalize(deployment);
  if (backend.username.empty() || backend.password.empty()) return std::unexpected(MakeError("请填写后台账号和密码", ErrorKind::kInvalidInput));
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
  ApplyBuiltinOurDatabase(*cfg, deployment);
  return cfg;
}
