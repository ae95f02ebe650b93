#include "setup/setup_api.h"

#include <mutex>

#include "assets/assets.h"
#include "common/http_answers.h"
#include "common/json_writer.h"
#include "config/deployment.h"
#include "config/local_ip.h"
#include "config/shared_config.h"
#include "display/app_state.h"
#include "setup/run_at_startup.h"
#include "setup/setup_payload.h"
#include "sources/auth_service.h"
#include "sources/mysql_pool.h"

namespace {

constexpr const char* JsonType = "application/json; charset=utf-8";

void answerJson(httplib::Response& res, int status, bool ok, const std::string& message) {
  JsonWriter w;
  w.beginObject().key("message").string(message).key("ok").boolean(ok).endObject();
  res.status = status;
  res.set_content(w.take() + "\n", JsonType);
}

// A page on another site must not be able to post a configuration to this server. Without an
// Origin header (not a browser form or fetch from a page) the request goes through.
bool refusedOrigin(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header("Origin")) return false;
  const std::string origin = req.get_header_value("Origin");
  const std::string port = std::to_string(req.local_port);
  for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
    if (origin == std::string("http://") + host + ":" + port) return false;
  WritePlainError(res, 403, "禁止访问");
  return true;
}

// Method, origin and body: the common start of the three POST routes.
std::optional<setupPayload> acceptPost(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") {
    WritePlainError(res, 405, "Method not allowed");
    return std::nullopt;
  }
  if (refusedOrigin(req, res)) return std::nullopt;
  auto payload = decodeSetupPayload(req.body);
  if (!payload) {
    WritePlainError(res, 400, payload.error().message());
    return std::nullopt;
  }
  return std::move(*payload);
}

// A fresh session used only to prove the account works.
Result<> testBackendLogin(std::string baseURL, const std::string& username, const std::string& password) {
  if (baseURL.empty() || baseURL.back() != '/') baseURL += '/';
  auto client = HttpClient::New(std::chrono::seconds(10));
  if (!client) return std::unexpected(client.error());
  AuthService auth(baseURL, std::move(*client), appLogger);
  auto login = auth.Login(username, password);
  if (!login) return std::unexpected(login.error());
  return {};
}

void writeSetupDefaults(JsonWriter& w) {
  std::shared_ptr<Config> current = ReadSharedConfig().config;
  const Config cfg = current ? *current : DefaultConfig();
  DatabaseConfig external = cfg.Database.External;
  ApplyExternalDefaults(&external);
  w.beginObject();
  w.key("backend_user").string(cfg.Backend.Auth.Username);
  w.key("check_interval").integer(cfg.Monitoring.CheckInterval);
  w.key("cloud_member_builtin").boolean(true);
  w.key("external").beginObject();
  w.key("database").string(external.Database);
  w.key("host").string(external.Host);
  w.key("port").integer(external.Port);
  w.key("username").string(external.Username);
  w.endObject();
  w.key("local_ip").string(GetLocalIPv4());
  w.endObject();
}

// Two saves at once would race on the file and on the published state.
std::mutex saveLock;

}  // namespace

Result<> pingDatabase(const std::string& host, int64_t port, const std::string& username, const std::string& password,
                      const std::string& database) {
  DatabaseConfig db{host, port, username, password, database};
  ApplyExternalDefaults(&db);
  auto pool = OpenPool(db);
  if (!pool) return std::unexpected(pool.error());
  return (*pool)->Ping();
}

std::string RenderSetupPage() {
  std::string page(SetupPageHtml());
  auto replaceAll = [&page](const std::string& from, const std::string& to) {
    for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size()))
      page.replace(at, from.size(), to);
  };
  auto attribute = [](const std::string& value) {
    std::string out;
    for (char c : value) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
      }
    }
    return out;
  };
  replaceAll("{{TIDEWELL_BILLING_DEFAULT_PASSWORD}}", attribute(Deployment().billingDefaultPassword));
  replaceAll("{{TIDEWELL_BACKEND_BASE_URL}}", attribute(Deployment().backendBaseURL));
  return page;
}

void handleSetupPage(const httplib::Request&, httplib::Response& res) {
  res.set_content(RenderSetupPage(), "text/html; charset=utf-8");
}

void handleSetupStatus(const httplib::Request&, httplib::Response& res) {
  const ConfigSnapshot snapshot = ReadSharedConfig();
  const std::string port = snapshot.config ? snapshot.config->GetServerPort() : DefaultConfig().GetServerPort();
  bool haveApp;
  {
    std::shared_lock lock(appLock);
    haveApp = sharedApp != nullptr;
  }
  JsonWriter w;
  w.beginObject();
  w.key("needs_setup").boolean(snapshot.needsSetup);
  w.key("ready").boolean(!snapshot.needsSetup && haveApp);
  w.key("server_port").string(port);
  w.key("setup_defaults");
  writeSetupDefaults(w);
  w.endObject();
  res.set_content(w.take() + "\n", JsonType);
}

void handleSetupTestExternal(const httplib::Request& req, httplib::Response& res) {
  auto payload = acceptPost(req, res);
  if (!payload) return;
  payload->normalize();
  const DatabaseConfig& e = payload->External;
  if (auto ping = pingDatabase(e.Host, e.Port, e.Username, e.Password, e.Database); !ping)
    return answerJson(res, 400, false, "计费接口连接失败: " + ping.error().message());
  answerJson(res, 200, true, "计费接口连接成功");
}

void handleSetupTestBackend(const httplib::Request& req, httplib::Response& res) {
  auto payload = acceptPost(req, res);
  if (!payload) return;
  payload->normalize();
  if (auto login = testBackendLogin(payload->Backend.BaseURL, payload->Backend.Username, payload->Backend.Password);
      !login)
    return answerJson(res, 400, false, "后台登录失败: " + login.error().message());
  answerJson(res, 200, true, "后台登录成功");
}

void handleSetupSave(const httplib::Request& req, httplib::Response& res) {
  auto payload = acceptPost(req, res);
  if (!payload) return;
  std::lock_guard serial(saveLock);
  if (auto valid = payload->validate(); !valid) return WritePlainError(res, 400, valid.error().message());
  const DatabaseConfig& e = payload->External;
  if (auto ping = pingDatabase(e.Host, e.Port, e.Username, e.Password, e.Database); !ping)
    return WritePlainError(res, 400, "计费接口连接失败: " + ping.error().message());
  std::shared_ptr<Config> cfg = payload->toConfig();
  if (auto login = testBackendLogin(cfg->Backend.BaseURL, cfg->Backend.Auth.Username, cfg->Backend.Auth.Password);
      !login)
    return WritePlainError(res, 400, "后台登录失败: " + login.error().message());
  if (auto saved = SaveConfig(ConfigBasePath(), *cfg); !saved)
    return WritePlainError(res, 500, "保存配置失败: " + saved.error().message());
  PublishConfig(cfg, false);
  if (auto app = initWebApp(appLogger); !app)
    return WritePlainError(res, 500, "配置已保存但启动服务失败: " + app.error().message());
  startMonitoringOnce();
  setRunAtStartup(true);
  if (appLogger) appLogger->Info("已设置开机自动启动（当前用户）");
  answerJson(res, 200, true, "配置已保存并加密，Tidewell已就绪，已设置开机自动启动");
}

SetupRoutes SetupRouteHandlers() {
  return SetupRoutes{handleSetupPage, handleSetupStatus, handleSetupTestExternal, handleSetupTestBackend,
                     handleSetupSave};
}
