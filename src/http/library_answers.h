#pragma once
// Where the routes' plain requests and answers meet cpp-httplib's: the one place that knows
// both, used by the server alone.

#include <string_view>

#include <httplib.h>

#include "common/http_answers.h"
#include "common/http_message.h"

// The request as the routes see it.
RouteRequest ToHttpRequest(const httplib::Request& req);

// A route's answer as the library writes it; a streamed one is sent chunked as it is made.
void WriteAnswer(RouteAnswer answer, httplib::Response& res);

// WritePlainError for an answer the server makes itself.
inline void WritePlainError(httplib::Response& res, int status, std::string_view message) {
  RouteAnswer answer;
  WritePlainError(answer, status, message);
  WriteAnswer(std::move(answer), res);
}
