#include "sources/source_probes.h"

#include <fmt/format.h>

namespace tidewell {

namespace {

// The probe reads no more of whatever page the base address serves.
constexpr size_t kProbeReplyBytes = 16 * 1024;

}  // namespace

Result<> BackofficeProbe::Probe(std::chrono::milliseconds limit) {
  // A client of its own, on the shared connections: the login after a return rides on the
  // probe's connection.
  auto client = TRY(HttpClient::New(limit, cache_));
  HttpRequest request = TRY(NewHttpRequest("GET", base_url_));
  request.max_reply_bytes = kProbeReplyBytes;
  const HttpResponse reply = TRY(client->Do(request));
  if (reply.status >= 500)
    return std::unexpected(MakeError(fmt::format("后台系统返回状态码 {}", reply.status), ErrorKind::kUnavailable));
  return {};
}

}  // namespace tidewell
