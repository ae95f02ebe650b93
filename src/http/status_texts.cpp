#include "http/status_texts.h"

#include <fmt/format.h>

namespace tidewell {

namespace {

struct StatusRow {
  int status;
  std::string_view reason;
  std::string_view refusal;
};

// A status without a refusal text is not one the server refuses with.
constexpr StatusRow kStatusRows[] = {
    {100, "Continue", ""},
    {200, "OK", ""},
    {201, "Created", ""},
    {204, "No Content", ""},
    {301, "Moved Permanently", ""},
    {302, "Found", ""},
    {303, "See Other", ""},
    {304, "Not Modified", ""},
    {307, "Temporary Redirect", ""},
    {308, "Permanent Redirect", ""},
    {400, "Bad Request", "400 Bad Request"},
    {403, "Forbidden", "禁止访问"},
    {404, "Not Found", "404 page not found"},
    {405, "Method Not Allowed", "Method not allowed"},
    {408, "Request Timeout", "请求超时"},
    {413, "Payload Too Large", "请求体过大"},
    {414, "URI Too Long", "414 Request URI Too Long"},
    {415, "Unsupported Media Type", "415 Unsupported Media Type"},
    {431, "Request Header Fields Too Large", "请求头过大"},
    {500, "Internal Server Error", "Internal Server Error"},
    {502, "Bad Gateway", ""},
    {501, "Not Implemented", "501 Not Implemented"},
    {503, "Service Unavailable", "服务繁忙"},
    {505, "HTTP Version Not Supported", "505 HTTP Version Not Supported"},
};

const StatusRow* RowOf(int status) {
  for (const StatusRow& row : kStatusRows)
    if (row.status == status) return &row;
  return nullptr;
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  const StatusRow* row = RowOf(status);
  return row ? row->reason : "Error";
}

std::string RefusalText(int status) {
  const StatusRow* row = RowOf(status);
  return row && !row->refusal.empty() ? std::string(row->refusal) : fmt::format("{} error", status);
}

}  // namespace tidewell
