#include "sources/auth_service.h"

#include <map>

#include "common/text.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {
constexpr char kLoginPath[] = "/api/auth/login.php";
constexpr ExchangeWords kLoginWords{
    "创建登录请求失败: ", "登录请求失败: ", "读取登录响应失败: ", "解析登录响应失败: ", "登录失败: "};
constexpr char kLoggedIn[] = "登录成功:";
}  // namespace

AuthService::AuthService(std::string base_url, std::unique_ptr<HttpClient> client, std::shared_ptr<Logger> logger)
    : base_url_(std::move(base_url)), client_(std::move(client)), logger_(std::move(logger)) {}

Result<LoginResponse> AuthService::Login(const std::string& username, const std::string& password) {
  std::string body = FormEncode({{"username", username}, {"password", password}});
  auto request = TRY_WITH(NewHttpRequest("POST", base_url_ + kLoginPath, std::move(body)), kLoginWords.build);
  // No Cookie header: a login starts a session of its own, whatever the last one left.
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.max_reply_bytes = kMaxReplyBytes;

  auto reply = TRY_WITH(client_->Do(request), kLoginWords.send);
  if (reply.body_error) return std::unexpected(WrapError(kLoginWords.read, *reply.body_error));

  // The status code is not looked at: the back office's body alone says whether it worked.
  auto decoded = DecodeLoginResponse(reply.body);
  if (!decoded) {
    // An error page of a server or gateway in trouble (502, 503, …) is no answer to the login.
    // The reply is quoted for the staff; the log has its status and length in its place.
    return std::unexpected(UndecodedReplyError(kLoginWords.decode, decoded.error(), reply.status, reply.body,
                                               KindOfStatus(reply.status, decoded.error().kind)));
  }
  if (!decoded->success)
    return std::unexpected(WrapError(kLoginWords.refused, ExcerptForMessage(decoded->message), ErrorKind::kRefused));

  {
    MutexLock lock(cookie_lock_);
    cookies_ = std::move(reply.cookies);
  }
  if (logger_) logger_->Info(kLoggedIn, username);
  return decoded;
}

std::vector<HttpCookie> AuthService::GetCookies() const {
  MutexLock lock(cookie_lock_);
  return cookies_;
}

}  // namespace tidewell
