#include "desktop/platform/windows/winhttp_get.h"

#include <algorithm>
#include <climits>

#include "common/platform/windows/utf16.h"
#include "common/platform/windows/windows_error.h"

namespace tidewell {

namespace {

Error LastWinHttpError() { return WindowsError(GetLastError()); }

}  // namespace

Result<> WinHttpGet::ApplyRemainingTime() {
  // The cast drops fractions, so less than a millisecond left counts as expired. That matters
  // because WinHTTP takes a timeout of 0 as no limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(WindowsError(ERROR_WINHTTP_TIMEOUT));
  // Every step may take what is left of the whole limit, so the exchange ends by the deadline.
  int ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
  if (!WinHttpSetTimeouts(request_.get(), ms, ms, ms, ms)) return std::unexpected(LastWinHttpError());
  return {};
}

Result<WinHttpGet> WinHttpGet::Start(const std::wstring& url, std::chrono::milliseconds limit) {
  WinHttpGet get;
  get.deadline_ = std::chrono::steady_clock::now() + limit;

  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::unexpected(LastWinHttpError());
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;

  get.session_.reset(
      WinHttpOpen(L"Tidewell", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!get.session_) return std::unexpected(LastWinHttpError());
  get.connection_.reset(WinHttpConnect(get.session_.get(), host.c_str(), parts.nPort, 0));
  if (!get.connection_) return std::unexpected(LastWinHttpError());
  get.request_.reset(WinHttpOpenRequest(get.connection_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!get.request_) return std::unexpected(LastWinHttpError());

  if (auto timed = get.ApplyRemainingTime(); !timed) return std::unexpected(timed.error());
  if (!WinHttpSendRequest(get.request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return std::unexpected(LastWinHttpError());
  }
  if (auto timed = get.ApplyRemainingTime(); !timed) return std::unexpected(timed.error());
  if (!WinHttpReceiveResponse(get.request_.get(), nullptr)) return std::unexpected(LastWinHttpError());

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(get.request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(LastWinHttpError());
  }
  get.status_ = static_cast<int>(status);
  return get;
}

Result<size_t> WinHttpGet::Read(std::span<char> buffer) {
  if (auto timed = ApplyRemainingTime(); !timed) return std::unexpected(timed.error());
  DWORD got = 0;
  // Clamped because WinHTTP counts in DWORDs; for a non-empty buffer, zero bytes returned means
  // the body has ended.
  DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), MAXDWORD));
  if (!WinHttpReadData(request_.get(), buffer.data(), want, &got)) return std::unexpected(LastWinHttpError());
  return static_cast<size_t>(got);
}

}  // namespace tidewell
