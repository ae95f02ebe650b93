#include "sources/profile_service.h"

#include <fmt/format.h>

#include "common/text.h"
#include "sources/reply_codec.h"

namespace {
constexpr char kAuthFailed[] = "认证失败: ";
constexpr char kBuildFailed[] = "创建请求失败: ";
constexpr char kSendFailed[] = "请求失败: ";
constexpr char kReadFailed[] = "读取响应失败: ";
constexpr char kDecodeFailed[] = "解析响应失败: ";
constexpr char kRawReply[] = ", 原始响应: ";
constexpr char kRefused[] = "用户画像API返回失败: ";
}  // namespace

ProfileService::ProfileService(std::string baseURL, std::unique_ptr<HttpClient> client,
                               std::shared_ptr<AuthService> authService)
    : baseURL_(std::move(baseURL)), client_(std::move(client)), authService_(std::move(authService)) {}

Result<ProfileResponse> ProfileService::GetUserProfileWithAuth(int64_t userID, std::string_view /*storeID*/,
                                                               const std::string& username,
                                                               const std::string& password) {
  TRY_WITH(authService_->Login(username, password), kAuthFailed);
  return GetUserProfileWithSession(userID);
}

Result<ProfileResponse> ProfileService::GetUserProfileWithSession(int64_t userID) {
  auto request = TRY_WITH(NewHttpRequest("GET", fmt::format("{}/api/member/profile_stats.php?user_id={}", baseURL_, userID)), kBuildFailed);
  // The back office expects this type on the profile request even though it has no body.
  request.headers.emplace_back("Content-Type", "application/json");
  std::string cookieHeader;
  for (const auto& cookie : authService_->GetCookies()) {
    if (!cookieHeader.empty()) cookieHeader += "; ";
    cookieHeader += cookie.Name + "=" + cookie.Value;
  }
  if (!cookieHeader.empty()) request.headers.emplace_back("Cookie", std::move(cookieHeader));
  request.maxReplyBytes = MaxReplyBytes;

  auto reply = TRY_WITH(client_->Do(request), kSendFailed);
  if (reply.status != 200) {
    // An excerpt of whatever of the body arrived goes into the message, also when reading it
    // broke off or was stopped at the limit.
    return std::unexpected(
        makeError(fmt::format("API请求失败，状态码: {}, 响应: {}", reply.status, ExcerptForMessage(reply.body))));
  }
  if (reply.bodyError) return std::unexpected(wrapError(kReadFailed, *reply.bodyError));

  auto decoded = DecodeProfileResponse(reply.body);
  if (!decoded) {
    return std::unexpected(
        wrapError(kDecodeFailed, decoded.error().message() + kRawReply + ExcerptForMessage(reply.body)));
  }
  if (!decoded->Success) return std::unexpected(wrapError(kRefused, ExcerptForMessage(decoded->Message)));
  return decoded;
}
