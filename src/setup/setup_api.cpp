#include "setup/setup_api.h"

#include <utility>

#include "assets/assets.h"
#include "common/http_answers.h"
#include "common/json_writer.h"
#include "common/mutex.h"
#include "common/text.h"
#include "config/config_file.h"
#include "config/deployment.h"
#include "config/local_ip.h"
#include "setup/run_at_startup.h"
#include "setup/setup_payload.h"
#include "sources/auth_service.h"
#include "sources/mysql_pool.h"

namespace tidewell {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

void AnswerJson(RouteAnswer& res, int status, bool ok, const std::string& message) {
  JsonWriter w;
  w.BeginObject().Key("message").String(message).Key("ok").Boolean(ok).EndObject();
  res.status = status;
  res.SetContent(w.Take() + "\n", kJsonType);
}

// The listener has already refused other methods, other sites' pages and oversized bodies
// (the routes' policy), before the body was read.
std::optional<SetupPayload> AcceptPost(const RouteRequest& req, RouteAnswer& res) {
  auto payload = DecodeSetupPayload(req.body);
  if (!payload) {
    WritePlainError(res, 400, payload.error().Message());
    return std::nullopt;
  }
  return std::move(*payload);
}

// A fresh session used only to prove the account works, trusting what the display's session
// trusts.
Result<> TestBackendLogin(std::string base_url, const std::string& username, const std::string& password,
                          const DeploymentSettings& deployment, const std::shared_ptr<Logger>& logger) {
  if (base_url.empty() || base_url.back() != '/') base_url += '/';
  auto cache = HttpConnectionCache::New(kDefaultMaxIdleReuse, deployment.backend_tls_ca);
  if (!cache) return std::unexpected(cache.error());
  auto client = HttpClient::New(kBackofficeTimeout, std::move(*cache));
  if (!client) return std::unexpected(client.error());
  AuthService auth(base_url, std::move(*client), logger);
  auto login = auth.Login(username, password);
  if (!login) return std::unexpected(login.error());
  return {};
}

class SetupApi {
 public:
  explicit SetupApi(SetupContext context) : ctx_(std::move(context)) {}

  void Page(const RouteRequest&, RouteAnswer& res) {
    res.SetContent(RenderSetupPage(ctx_.deployment), "text/html; charset=utf-8");
  }

  void Status(const RouteRequest&, RouteAnswer& res) {
    const ConfigSnapshot snapshot = ctx_.read_config();
    const Config cfg = snapshot.config ? *snapshot.config : DefaultConfig(ctx_.deployment);
    const bool have_app = ctx_.app_ready();
    JsonWriter w;
    w.BeginObject();
    w.Key("needs_setup").Boolean(snapshot.needs_setup);
    w.Key("ready").Boolean(!snapshot.needs_setup && have_app);
    w.Key("server_port").String(cfg.GetServerPort());
    w.Key("setup_defaults");
    WriteDefaults(w, cfg);
    w.EndObject();
    res.SetContent(w.Take() + "\n", kJsonType);
  }

  void TestExternal(const RouteRequest& req, RouteAnswer& res) {
    auto payload = AcceptPost(req, res);
    if (!payload) return;
    payload->Normalize(ctx_.deployment);
    if (auto ping = PingDatabase(payload->external, ctx_.deployment); !ping)
      return AnswerJson(res, 400, false, "计费接口连接失败: " + ping.error().Message());
    AnswerJson(res, 200, true, "计费接口连接成功");
  }

  void TestBackend(const RouteRequest& req, RouteAnswer& res) {
    auto payload = AcceptPost(req, res);
    if (!payload) return;
    // The same check the save makes first: a login without an account or password can only
    // fail, and would report the back office's answer instead of what is missing.
    if (auto valid = payload->Validate(ctx_.deployment); !valid)
      return AnswerJson(res, 400, false, valid.error().Message());
    const auto& b = payload->backend;
    if (auto login = TestBackendLogin(b.base_url, b.username, b.password, ctx_.deployment, ctx_.logger); !login)
      return AnswerJson(res, 400, false, "后台登录失败: " + login.error().Message());
    AnswerJson(res, 200, true, "后台登录成功");
  }

  void Save(const RouteRequest& req, RouteAnswer& res) EXCLUDES(save_lock_) {
    auto payload = AcceptPost(req, res);
    if (!payload) return;
    // Two saves at once would race on the file and on the published state.
    MutexLock serial(save_lock_);
    if (auto valid = payload->Validate(ctx_.deployment); !valid)
      return WritePlainError(res, 400, valid.error().Message());
    if (auto ping = PingDatabase(payload->external, ctx_.deployment); !ping)
      return WritePlainError(res, 400, "计费接口连接失败: " + ping.error().Message());
    std::shared_ptr<Config> current = ctx_.read_config().config;
    std::shared_ptr<Config> cfg = payload->ToConfig(current.get(), ctx_.deployment);
    const auto& auth = cfg->backend.auth;
    if (auto login =
            TestBackendLogin(cfg->backend.base_url, auth.username, auth.password, ctx_.deployment, ctx_.logger);
        !login)
      return WritePlainError(res, 400, "后台登录失败: " + login.error().Message());
    auto saved = SaveConfig(ctx_.config_path, *cfg, ctx_.deployment);
    if (!saved) return WritePlainError(res, 500, "保存配置失败: " + saved.error().Message());
    // The sealed file is in force, but the settings are still readable in clear beside it: the
    // staff must hear of it to delete the file by hand.
    std::string plain_kept;
    if (saved->plain_file_kept) {
      if (ctx_.logger) ctx_.logger->LogError("未能删除明文配置文件 config.yaml:", *saved->plain_file_kept);
      plain_kept = "未能删除明文配置文件 config.yaml: " + saved->plain_file_kept->Message();
    }
    if (auto started = ctx_.on_saved(cfg); !started)
      return WritePlainError(res, 500, "配置已保存但启动服务失败: " + started.error().Message());
    // The configuration is in force either way; only the answer and the log tell whether the
    // program will also start at logon.
    if (auto autostart = SetRunAtStartup(true); !autostart) {
      if (ctx_.logger) ctx_.logger->LogError("设置开机自动启动失败:", autostart.error());
      std::string message = "配置已保存并加密，Tidewell已就绪，但未能设置开机自动启动: " + autostart.error().Message();
      if (!plain_kept.empty()) message += "；也" + plain_kept;
      return AnswerJson(res, 200, true, message);
    }
    if (ctx_.logger) ctx_.logger->Info("已设置开机自动启动（当前用户）");
    std::string message = "配置已保存并加密，Tidewell已就绪，已设置开机自动启动";
    if (!plain_kept.empty()) message += "，但" + plain_kept;
    AnswerJson(res, 200, true, message);
  }

 private:
  void WriteDefaults(JsonWriter& w, const Config& cfg) const {
    // ApplyExternalDefaults writes in place, so it gets a copy. The page is then offered the
    // values a blank field would take. The passwords of both accounts are left out of this answer.
    DatabaseConfig external = cfg.database.external;
    ApplyExternalDefaults(&external, ctx_.deployment);
    w.BeginObject();
    w.Key("backend_user").String(cfg.backend.auth.username);
    w.Key("check_interval").Integer(cfg.monitoring.check_interval);
    w.Key("cloud_member_builtin").Boolean(true);
    w.Key("external").BeginObject();
    w.Key("database").String(external.database);
    w.Key("host").String(external.host);
    w.Key("port").Integer(external.port);
    w.Key("username").String(external.username);
    w.EndObject();
    w.Key("local_ip").String(GetLocalIPv4());
    w.EndObject();
  }

  const SetupContext ctx_;
  Mutex save_lock_;
};

}  // namespace

Result<> PingDatabase(DatabaseConfig db, const DeploymentSettings& deployment) {
  ApplyExternalDefaults(&db, deployment);
  auto pool = OpenPool(db, {}, BillingDatabaseTls(deployment.billing_database_tls));
  if (!pool) return std::unexpected(pool.error());
  return (*pool)->Ping();
}

std::string RenderSetupPage(const DeploymentSettings& deployment) {
  std::string page(SetupPageHtml());
  auto replace_all = [&page](const std::string& from, const std::string& to) {
    for (size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size()))
      page.replace(at, from.size(), to);
  };
  replace_all("{{TIDEWELL_BILLING_DEFAULT_PASSWORD}}", EscapeHtml(deployment.billing_default_password));
  replace_all("{{TIDEWELL_BACKEND_BASE_URL}}", EscapeHtml(deployment.backend_base_url));
  return page;
}

SetupRoutes MakeSetupRoutes(SetupContext context) {
  auto api = std::make_shared<SetupApi>(std::move(context));
  auto route = [api](void (SetupApi::*handler)(const RouteRequest&, RouteAnswer&)) -> RouteHandler {
    return [api, handler](const RouteRequest& req, RouteAnswer& res) { ((*api).*handler)(req, res); };
  };
  return SetupRoutes{route(&SetupApi::Page), route(&SetupApi::Status), route(&SetupApi::TestExternal),
                     route(&SetupApi::TestBackend), route(&SetupApi::Save)};
}

}  // namespace tidewell
