#pragma once
#include <string_view>

#include <httplib.h>

#include "common/text.h"

// A refusal as plain text: the message and a line feed, never sniffed as markup. The answer
// says it is UTF-8, so bytes from outside that are not become U+FFFD.
inline void WritePlainError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(ToValidUtf8(message) + "\n", "text/plain; charset=utf-8");
}
