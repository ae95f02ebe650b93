#include "setup/setup_api.h"

#include <mutex>
#include <utility>

#include "assets/assets.h"
#include "common/http_answers.h"
#include "common/json_writer.h"
#include "config/deployment.h"
#include "config/local_ip.h"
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

// The listener has already refused other methods, other sites' pages and oversized bodies
// (the routes' policy), before the body was read.
std::optional<setupPayload> acceptPost(const httplib::Request& req, httplib::Response& res) {
  auto payload = decodeSetupPayload(req.body);
  if (!payload) {
    WritePlainError(res, 400, payload.error().message());
    return std::nullopt;
  }
  return std::move(*payload);
}

// A fresh session used only to prove the account works.
Result<> testBackendLogin(std::string baseURL, const std::string& username, const std::string& password,
                          const std::shared_ptr<Logger>& logger) {
  if (baseURL.empty() || baseURL.back() != '/') baseURL += '/';
  auto client = HttpClient::New(std::chrono::seconds(10));
  if (!client) return std::unexpected(client.error());
  AuthService auth(baseURL, std::move(*client), logger);
  auto login = auth.Login(username, password);
  if (!login) return std::unexpected(login.error());
  return {};
}

class SetupApi {
 public:
  explicit SetupApi(SetupContext context) : ctx_(std::move(context)) {}

  void page(const httplib::Request&, httplib::Response& res) {
    res.set_content(RenderSetupPage(ctx_.deployment), "text/html; charset=utf-8");
  }

  void status(const httplib::Request&, httplib::Response& res) {
    const ConfigSnapshot snapshot = ctx_.readConfig();
    const Config cfg = snapshot.config ? *snapshot.config : DefaultConfig(ctx_.deployment);
    const bool haveApp = ctx_.appReady();
    JsonWriter w;
    w.beginObject();
    w.key("needs_setup").boolean(snapshot.needsSetup);
    w.key("ready").boolean(!snapshot.needsSetup && haveApp);
    w.key("server_port").string(cfg.GetServerPort());
    w.key("setup_defaults");
    writeDefaults(w, cfg);
    w.endObject();
    res.set_content(w.take() + "\n", JsonType);
  }

  void testExternal(const httplib::Request& req, httplib::Response& res) {
    auto payload = acceptPost(req, res);
    if (!payload) return;
    payload->normalize(ctx_.deployment);
    if (auto ping = pingDatabase(payload->External, ctx_.deployment); !ping)
      return answerJson(res, 400, false, "计费接口连接失败: " + ping.error().message());
    answerJson(res, 200, true, "计费接口连接成功");
  }

  void testBackend(const httplib::Request& req, httplib::Response& res) {
    auto payload = acceptPost(req, res);
    if (!payload) return;
    payload->normalize(ctx_.deployment);
    const auto& b = payload->Backend;
    if (auto login = testBackendLogin(b.BaseURL, b.Username, b.Password, ctx_.logger); !login)
      return answerJson(res, 400, false, "后台登录失败: " + login.error().message());
    answerJson(res, 200, true, "后台登录成功");
  }

  void save(const httplib::Request& req, httplib::Response& res) {
    auto payload = acceptPost(req, res);
    if (!payload) return;
    // Two saves at once would race on the file and on the published state.
    std::lock_guard serial(saveLock_);
    if (auto valid = payload->validate(ctx_.deployment); !valid)
      return WritePlainError(res, 400, valid.error().message());
    if (auto ping = pingDatabase(payload->External, ctx_.deployment); !ping)
      return WritePlainError(res, 400, "计费接口连接失败: " + ping.error().message());
    std::shared_ptr<Config> current = ctx_.readConfig().config;
    std::shared_ptr<Config> cfg = payload->toConfig(current.get(), ctx_.deployment);
    const auto& auth = cfg->Backend.Auth;
    if (auto login = testBackendLogin(cfg->Backend.BaseURL, auth.Username, auth.Password, ctx_.logger); !login)
      return WritePlainError(res, 400, "后台登录失败: " + login.error().message());
    if (auto saved = SaveConfig(ctx_.configPath, *cfg, ctx_.deployment); !saved)
      return WritePlainError(res, 500, "保存配置失败: " + saved.error().message());
    if (auto started = ctx_.onSaved(cfg); !started)
      return WritePlainError(res, 500, "配置已保存但启动服务失败: " + started.error().message());
    // The configuration is in force either way; only the answer and the log tell whether the
    // program will also start at logon.
    if (auto autostart = setRunAtStartup(true); !autostart) {
      if (ctx_.logger) ctx_.logger->Error("设置开机自动启动失败:", autostart.error());
      return answerJson(res, 200, true,
                        "配置已保存并加密，Tidewell已就绪，但未能设置开机自动启动: " + autostart.error().message());
    }
    if (ctx_.logger) ctx_.logger->Info("已设置开机自动启动（当前用户）");
    answerJson(res, 200, true, "配置已保存并加密，Tidewell已就绪，已设置开机自动启动");
  }

 private:
  void writeDefaults(JsonWriter& w, const Config& cfg) const {
    DatabaseConfig external = cfg.Database.External;
    ApplyExternalDefaults(&external, ctx_.deployment);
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

  const SetupContext ctx_;
  std::mutex saveLock_;
};

}  // namespace

Result<> pingDatabase(DatabaseConfig db, const DeploymentSettings& deployment) {
  ApplyExternalDefaults(&db, deployment);
  auto pool = OpenPool(db);
  if (!pool) return std::unexpected(pool.error());
  return (*pool)->Ping();
}

std::string RenderSetupPage(const DeploymentSettings& deployment) {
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
  replaceAll("{{TIDEWELL_BILLING_DEFAULT_PASSWORD}}", attribute(deployment.billingDefaultPassword));
  replaceAll("{{TIDEWELL_BACKEND_BASE_URL}}", attribute(deployment.backendBaseURL));
  return page;
}

SetupRoutes MakeSetupRoutes(SetupContext context) {
  auto api = std::make_shared<SetupApi>(std::move(context));
  auto route = [api](void (SetupApi::*handler)(const httplib::Request&, httplib::Response&)) -> RouteHandler {
    return [api, handler](const httplib::Request& req, httplib::Response& res) { ((*api).*handler)(req, res); };
  };
  return SetupRoutes{route(&SetupApi::page), route(&SetupApi::status), route(&SetupApi::testExternal),
                     route(&SetupApi::testBackend), route(&SetupApi::save)};
}
