#include "display/routes.h"

#include <charconv>
#include <optional>

#include "assets/assets.h"
#include "common/http_answers.h"
#include "display/answers.h"

namespace tidewell {

namespace {

// Check and profile set no type of their own and go out as plain text.
constexpr const char* kPlainType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json";

// The display page's chart library, served locally so the panel draws without internet.
void HandleChartLibrary(const RouteRequest&, RouteAnswer& res) {
  res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
  res.SetContent(std::string(ChartJs()), "text/javascript; charset=utf-8");
}

// How long a quiet stream waits before it sends a comment line: a page that went away is
// noticed by a failed write (the second after it left), which frees its place among the
// streams and, with nobody left, rests the watcher within seconds.
constexpr std::chrono::seconds kStreamHeartbeat{5};

// An answer about the customer at the counter (their name, their profile, whether the one shown
// is still theirs) is written to no cache: the view's cache on the counter PC's disk, or a
// proxy's, would keep it after they left.
void KeepOutOfCaches(RouteAnswer& res) { res.SetHeader("Cache-Control", "no-store"); }

}  // namespace

void HandleIndex(WebApp&, const RouteRequest&, RouteAnswer& res) {
  res.SetContent(std::string(DisplayPageHtml()), "text/html; charset=utf-8");
}

void HandleStatus(WebApp&, const RouteRequest&, RouteAnswer& res) { res.SetContent(StatusAnswerBody(), kJsonType); }

void HandleCheck(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  KeepOutOfCaches(res);
  res.SetContent(CheckAnswerBody(app.Display().Check()), kPlainType);
}

void HandleCheckNow(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  KeepOutOfCaches(res);
  res.SetContent(CheckAnswerBody(app.Display().Check(CheckMode::kNow)), kPlainType);
}

void HandleHealth(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  KeepOutOfCaches(res);
  res.SetContent(app.HealthAnswer(), kJsonType);
}

void HandleProfile(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  KeepOutOfCaches(res);
  res.SetContent(*app.ProfileAnswer(), kPlainType);
}

void HandleSwitchUser(WebApp& app, const RouteRequest& req, RouteAnswer& res) {
  KeepOutOfCaches(res);
  // A tap on the queue names a position; the buttons a direction.
  if (const std::string position = req.Param("position"); !position.empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(position.data(), position.data() + position.size(), n);
    std::optional<SwitchOutcome> outcome;
    if (ec == std::errc{} && end == position.data() + position.size()) outcome = app.Display().SwitchTo(n);
    return res.SetContent(outcome ? SwitchAnswerBody(*outcome) : InvalidPositionBody(), kJsonType);
  }
  const std::string direction = req.Param("direction");
  if (direction != "prev" && direction != "next") return res.SetContent(InvalidDirectionBody(), kJsonType);
  const auto step = direction == "prev" ? SwitchDirection::kPrevious : SwitchDirection::kNext;
  res.SetContent(SwitchAnswerBody(app.Display().Switch(step)), kJsonType);
}

void HandleQueue(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  KeepOutOfCaches(res);
  res.SetContent(QueueAnswerBody(app.Display().WaitingQueue().get()), kJsonType);
}

void HandleEvents(WebApp& app, const RouteRequest&, RouteAnswer& res) {
  // The stream outlives this call; the listener keeps the application object it listens to.
  std::shared_ptr<WebApp::Listener> listener = app.Listen();
  if (!listener) return WritePlainError(res, 503, "显示推送连接已满，请稍后再试");
  KeepOutOfCaches(res);
  // The bare type: event streams are UTF-8 by definition, and a proxy or server that compresses
  // text types for a browser that takes gzip would hold events back until it had enough.
  res.SetStream("text/event-stream", [listener]() -> std::optional<std::string> {
    std::optional<std::string> data = listener->stream->Next(kStreamHeartbeat);
    if (listener->stream->Closed()) return std::nullopt;
    // Each change is one line of JSON, so one data line carries it whole.
    return data ? "event: display\ndata: " + *data + "\n\n" : std::string(":\n\n");
  });
}

RouteHandler WithWebApp(WebAppHandler handler, AppAccess access) {
  return [handler, access = std::move(access)](const RouteRequest& req, RouteAnswer& res) {
    if (access.setup_due()) return WritePlainError(res, 403, "请先完成首次配置");
    std::shared_ptr<WebApp> app = access.current_app();
    if (!app) return WritePlainError(res, 503, "服务未就绪");
    handler(*app, req, res);
  };
}

DisplayRoutes MakeDisplayRoutes(const AppAccess& access) {
  return DisplayRoutes{
      WithWebApp(HandleIndex, access),      WithWebApp(HandleStatus, access), WithWebApp(HandleCheck, access),
      WithWebApp(HandleCheckNow, access),   WithWebApp(HandleHealth, access), WithWebApp(HandleProfile, access),
      WithWebApp(HandleSwitchUser, access), WithWebApp(HandleEvents, access), HandleChartLibrary,
      WithWebApp(HandleQueue, access),
  };
}

}  // namespace tidewell
