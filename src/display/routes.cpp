#include "display/routes.h"

#include <httplib.h>

#include "assets/assets.h"
#include "common/http_answers.h"
#include "display/answers.h"

namespace {

// Check and profile set no type of their own and go out as plain text.
constexpr const char* kPlainType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json";

// The display page's chart library, served locally so the panel draws without internet.
void HandleChartLibrary(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_content(std::string(ChartJs()), "text/javascript; charset=utf-8");
}

// How long a quiet stream waits before it sends a comment line: a page that went away is
// noticed by a failed write (the second after it left), which frees its place among the
// streams and, with nobody left, rests the watcher within seconds.
constexpr std::chrono::seconds kStreamHeartbeat{5};

}  // namespace

void HandleIndex(WebApp&, const httplib::Request&, httplib::Response& res) {
  res.set_content(std::string(DisplayPageHtml()), "text/html; charset=utf-8");
}

void HandleStatus(WebApp&, const httplib::Request&, httplib::Response& res) {
  res.set_content(StatusAnswerBody(), kJsonType);
}

void HandleCheck(WebApp& app, const httplib::Request&, httplib::Response& res) {
  res.set_content(CheckAnswerBody(app.Display().Check()), kPlainType);
}

void HandleProfile(WebApp& app, const httplib::Request&, httplib::Response& res) {
  res.set_content(*app.ProfileAnswer(), kPlainType);
}

void HandleSwitchUser(WebApp& app, const httplib::Request& req, httplib::Response& res) {
  const std::string direction = req.has_param("direction") ? req.get_param_value("direction") : "";
  if (direction != "prev" && direction != "next") return res.set_content(InvalidDirectionBody(), kJsonType);
  const auto step = direction == "prev" ? SwitchDirection::kPrevious : SwitchDirection::kNext;
  res.set_content(SwitchAnswerBody(app.Display().Switch(step)), kJsonType);
}

void HandleEvents(WebApp& app, const httplib::Request&, httplib::Response& res) {
  // The stream outlives this call; the listener keeps the application object it listens to.
  std::shared_ptr<WebApp::Listener> listener = app.Listen();
  if (!listener) return WritePlainError(res, 503, "显示推送连接已满，请稍后再试");
  res.set_header("Cache-Control", "no-store");
  // The bare type: the library compresses every other text type for a browser that takes
  // gzip or brotli, and a compressor holds events back until it has enough to send. Event
  // streams are UTF-8 by definition.
  res.set_chunked_content_provider("text/event-stream", [listener](size_t, httplib::DataSink& sink) {
    std::optional<std::string> data = listener->stream->Next(kStreamHeartbeat);
    if (listener->stream->Closed()) {
      sink.done();
      return true;
    }
    // Each change is one line of JSON, so one data line carries it whole.
    const std::string chunk = data ? "event: display\ndata: " + *data + "\n\n" : ":\n\n";
    return sink.write(chunk.data(), chunk.size());
  });
}

RouteHandler WithWebApp(WebAppHandler handler, AppAccess access) {
  return [handler, access = std::move(access)](const httplib::Request& req, httplib::Response& res) {
    if (access.setup_due()) return WritePlainError(res, 403, "请先完成首次配置");
    std::shared_ptr<WebApp> app = access.current_app();
    if (!app) return WritePlainError(res, 503, "服务未就绪");
    handler(*app, req, res);
  };
}

DisplayRoutes MakeDisplayRoutes(const AppAccess& access) {
  return DisplayRoutes{
      WithWebApp(HandleIndex, access),   WithWebApp(HandleStatus, access),
      WithWebApp(HandleCheck, access),   WithWebApp(HandleProfile, access),
      WithWebApp(HandleSwitchUser, access), WithWebApp(HandleEvents, access),
      HandleChartLibrary,
  };
}
