#include "sources/backoffice_profile_service.h"

#include <fmt/format.h>

#include "common/text.h"
#include "sources/reply_codec.h"

namespace tidewell {

namespace {
constexpr char kAuthFailed[] = "认证失败: ";
constexpr ExchangeWords kProfileWords{
    "创建请求失败: ", "请求失败: ", "读取响应失败: ", "解析响应失败: ", "用户画像API返回失败: "};
}  // namespace

BackofficeProfileService::BackofficeProfileService(std::string base_url, std::unique_ptr<HttpClient> client,
                                                   std::shared_ptr<AuthService> auth_service)
    : base_url_(std::move(base_url)), client_(std::move(client)), auth_service_(std::move(auth_service)) {}

Result<> BackofficeProfileService::LogIn(const std::string& username, const std::string& password) {
  TRY_WITH(auth_service_->Login(username, password), kAuthFailed);
  return {};
}

Result<ProfileResponse> BackofficeProfileService::FetchProfile(int64_t user_id) {
  auto request =
      TRY_WITH(NewHttpRequest("GET", fmt::format("{}/api/member/profile_stats.php?user_id={}", base_url_, user_id)),
               kProfileWords.build);
  // The back office expects this type on the profile request even though it has no body.
  request.headers.emplace_back("Content-Type", "application/json");
  std::string cookie_header;
  for (const auto& cookie : auth_service_->GetCookies()) {
    if (!cookie_header.empty()) cookie_header += "; ";
    cookie_header += cookie.name + "=" + cookie.value;
  }
  if (!cookie_header.empty()) request.headers.emplace_back("Cookie", std::move(cookie_header));
  request.max_reply_bytes = kMaxReplyBytes;

  auto reply = TRY_WITH(client_->Do(request), kProfileWords.send);
  if (reply.status != 200) {
    // An excerpt of whatever of the body arrived goes into the message, also when reading it
    // broke off or was stopped at the limit.
    // The log has the reply's status and length in the place of its text.
    return std::unexpected(WrapQuotingError(fmt::format("API请求失败，状态码: {}, 响应: ", reply.status),
                                            ExcerptForMessage(reply.body), ReplyForLog(reply.body),
                                            KindOfStatus(reply.status, ErrorKind::kRefused)));
  }
  if (reply.body_error) return std::unexpected(WrapError(kProfileWords.read, *reply.body_error));

  auto decoded = DecodeProfileResponse(reply.body);
  if (!decoded) {
    return std::unexpected(
        UndecodedReplyError(kProfileWords.decode, decoded.error(), reply.status, reply.body, decoded.error().kind));
  }
  if (!decoded->success) return std::unexpected(WrapError(kProfileWords.refused, ExcerptForMessage(decoded->message)));
  return decoded;
}

}  // namespace tidewell
