#include "setup/setup_payload.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_limits.h"
#include "common/text.h"

#include "config/deployment.h"

namespace {

using nlohmann::json;

constexpr char kDecodeFailed[] = "JSON 解析失败: ";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct DecodeFailure {
  std::string message;
};

// The member of `object` for `key`: the exact name first, else one that differs only in case.
const json* member(const json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (equalsIgnoringCase(it.key(), key)) found = &it.value();
  return found;
}

void readText(const json& object, std::string_view key, std::string& field) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) throw DecodeFailure{"cannot unmarshal " + std::string(v->type_name()) + " into field " + std::string(key) + " of type string"};
  field = v->get<std::string>();
}

void readInt(const json& object, std::string_view key, int64_t& field) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    field = v->get<int64_t>();
    return;
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    field = static_cast<int64_t>(v->get<uint64_t>());
    return;
  }
  throw DecodeFailure{"cannot unmarshal " + std::string(v->is_number() ? "number " + v->dump() : v->type_name()) +
                      " into field " + std::string(key) + " of type int64"};
}

const json* object(const json& parent, std::string_view key) {
  const json* v = member(parent, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) throw DecodeFailure{"cannot unmarshal " + std::string(v->type_name()) + " into field " + std::string(key)};
  return v;
}

}  // namespace

Result<setupPayload> decodeSetupPayload(std::string_view body) {
  setupPayload p;
  if (auto depth = CheckJsonDepth(body); !depth) return std::unexpected(wrapError(kDecodeFailed, depth.error()));
  try {
    std::istringstream in{std::string(body)};
    json root;
    in >> root;  // the first value only; what follows it is not read
    if (root.is_null()) return p;
    if (!root.is_object()) throw DecodeFailure{"cannot unmarshal " + std::string(root.type_name()) + " into setup payload"};
    if (const json* e = object(root, "external")) {
      readText(*e, "host", p.External.Host);
      readInt(*e, "port", p.External.Port);
      readText(*e, "username", p.External.Username);
      readText(*e, "password", p.External.Password);
      readText(*e, "database", p.External.Database);
    }
    readText(root, "store_id", p.StoreID);
    if (const json* b = object(root, "backend")) {
      readText(*b, "base_url", p.Backend.BaseURL);
      readText(*b, "username", p.Backend.Username);
      readText(*b, "password", p.Backend.Password);
    }
    readInt(root, "server_port", p.ServerPort);
    readInt(root, "check_interval", p.CheckInterval);
  } catch (const DecodeFailure& f) {
    return std::unexpected(wrapError(kDecodeFailed, "json: " + f.message));
  } catch (const json::exception& e) {
    // The parser quotes the bytes it stopped at, which need not be UTF-8 or short.
    return std::unexpected(wrapError(kDecodeFailed, ExcerptForMessage(e.what())));
  }
  return p;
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
